/*
 * Keeps one DH plug-in library object, built on first use, behind the binding, load test and entry
 * table.
 */
#include "client/sessions/DHDVRsdk.h"

TPluginLibrary& DHLibrary() {
  static TPluginLibrary library("p2p\\platform\\DHDVRsdk", "NVR_", "DHPlugin.dll", TPluginKind::DH);
  return library;
}
void BindDHLibrary() {
  DHLibrary().Bind();
}
bool IsDHLoaded() {
  return DHLibrary().Loaded();
}
const TPluginEntries& DHApi() {
  return DHLibrary().Api();
}
