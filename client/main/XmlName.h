#pragma once
// Element names made of a prefix and free text (a user name, a host): the data files key their
// elements by "I" + user, "_" + host, "H" + host. A text that would make an ill-formed name (a
// blank, '<', a character the file's GB2312 lacks...) is escaped reversibly as _xHHHH_ (the code
// point in hex, eight digits beyond the BMP), so one odd user name never spoils the file that
// holds everyone's. Texts that already form valid names stay as they are, so files written
// before read the same; only a '_' that starts "_x" is escaped too, to keep the form reversible.

#include <string>
#include <string_view>

#include "client/core/XmlDataFile.h"

namespace corvel::mainwnd {

// Prefix (a valid name start, e.g. "I") followed by the escaped text.
std::string XmlNameOf(std::string_view Prefix, std::string_view Text);
// The text back from the part of a name after its prefix.
std::string XmlNameText(std::string_view Escaped);

// Loads a data file that is about to be changed and rewritten: a missing or damaged one (kept
// aside as .bad) starts empty; either way it then carries Comment before the root and the root
// `Ver` = 1. False for a file that exists but cannot be read: it must not be replaced.
bool LoadForRewrite(XmlDataFile& File, const std::string& Comment);

}  // namespace corvel::mainwnd
