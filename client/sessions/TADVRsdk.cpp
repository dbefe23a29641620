/*
 * Keeps one shared plug-in binding, built on the first TALibrary call and bound when BindTALibrary
 * runs.
 */
#include "client/sessions/TADVRsdk.h"

TPluginLibrary& TALibrary() {
  static TPluginLibrary library("p2p\\platform\\TADVRsdk", "TA_", "TAPlugin.dll", TPluginKind::TA);
  return library;
}
void BindTALibrary() {
  TALibrary().Bind();
}
bool IsTALoaded() {
  return TALibrary().Loaded();
}
const TPluginEntries& TAApi() {
  return TALibrary().Api();
}
