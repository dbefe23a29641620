/*
 * Keeps one binding of the plug-in for the whole process, built on first use; binding, load check
 * and entry lookup all go through it.
 */
#include "client/sessions/XMDVRsdk.h"

TPluginLibrary& MarlinLibrary() {
  static TPluginLibrary library("p2p\\platform\\XMDVRsdk", "Marlin_", "MARLIN.DLL", TPluginKind::Marlin);
  return library;
}
void BindMarlinLibrary() {
  MarlinLibrary().Bind();
}
bool IsMarlinLoaded() {
  return MarlinLibrary().Loaded();
}
const TPluginEntries& MarlinApi() {
  return MarlinLibrary().Api();
}
