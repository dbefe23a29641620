#pragma once
// An independent reader of the client's XML files for tests: Python's xml.etree (expat) over
// Python's own GB2312 codec, against the same file read through XmlDataFile. Both give one line
// per element path and one per attribute, in document order, comments left out.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/core/XmlDataFile.h"
#include "tests/support/TestHome.h"

namespace corvel::test {

inline constexpr const char* kPython = "/usr/bin/python3";

// The dump of Python's reading; *ok false when Python is missing or could not read the file
// (a byte its codec refuses, or XML that expat refuses).
inline std::string PythonXmlDump(const std::filesystem::path& file, bool* ok) {
  *ok = false;
  if (!std::filesystem::exists(kPython)) return {};
  const std::filesystem::path script = HomeDir() / "xml_dump.py";
  std::ofstream(script) << "import re, sys, xml.etree.ElementTree as ET\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "m = re.match(rb'<\\?xml[^>]*encoding=\"([^\"]+)\"', data)\n"
                           "text = data.decode(m.group(1).decode() if m else 'utf-8')\n"
                           "text = re.sub(r'^<\\?xml[^>]*\\?>', '', text)\n"
                           "out = []\n"
                           "def walk(e, path):\n"
                           "    p = path + '/' + e.tag\n"
                           "    out.append(p)\n"
                           "    for k, v in e.attrib.items():\n"
                           "        out.append(p + '@' + k + '=' + v)\n"
                           "    for c in e:\n"
                           "        walk(c, p)\n"
                           "walk(ET.fromstring(text), '')\n"
                           "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode('utf-8'))\n";
  const std::string command = std::string(kPython) + " '" + script.string() + "' '" + file.string() + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[65536];
  size_t got = 0;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  *ok = pclose(pipe) == 0;
  return out;
}

inline void DumpNode(pugi::xml_node node, const std::string& path, std::string* out) {
  const std::string p = path + "/" + node.name();
  *out += p + "\n";
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    *out += p + "@" + a.name() + "=" + a.value() + "\n";
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) DumpNode(c, p, out);
  }
}

// The same dump from XmlDataFile's reading of the file.
inline std::string OwnXmlDump(const std::filesystem::path& file) {
  XmlDataFile f(file);
  if (f.Load() != XmlLoadResult::kLoaded) return "(does not load)";
  std::string out;
  DumpNode(f.document().document_element(), "", &out);
  return out;
}

// Python reads the file completely and finds what XmlDataFile finds.
inline void ExpectPythonReadsTheSame(const std::filesystem::path& file) {
  bool ok = false;
  const std::string python = PythonXmlDump(file, &ok);
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  ASSERT_TRUE(ok) << "Python does not read " << file;
  EXPECT_EQ(python, OwnXmlDump(file)) << file;
}

}  // namespace corvel::test
