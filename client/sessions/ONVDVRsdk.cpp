/*
 * Gives the Harrow plug-in one shared library object, created at first use, which the other
 * functions forward to.
 */
#include "client/sessions/ONVDVRsdk.h"

TPluginLibrary& HarrowLibrary() {
  static TPluginLibrary library("p2p\\platform\\ONVDVRsdk", "Harrow_", "Harrow.dll", TPluginKind::Harrow);
  return library;
}
void BindHarrowLibrary() {
  HarrowLibrary().Bind();
}
bool IsHarrowLoaded() {
  return HarrowLibrary().Loaded();
}
const TPluginEntries& HarrowApi() {
  return HarrowLibrary().Api();
}
