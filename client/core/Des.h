#pragma once
// DES (FIPS 46) in ECB mode over byte strings under an 8-byte key, with a lower-case hexadecimal
// text form. The client uses it only to read the remembered login that older settings files
// hold (`UserInfo` under the key of the setting `UserInfoKey`); new values are protected
// with the user's data protection instead. The cipher is OpenSSL's (its legacy provider).
//
// Keys shorter than 8 bytes are padded with #0; only the first 8 bytes count. Texts are padded
// with #0 to a multiple of 8 bytes, and decryption removes every trailing #0.
// Errors are std::runtime_error with the messages below.

#include <string>
#include <string_view>

namespace corvel {

// Raises "Error: the last char is NULL char." for a text ending in #0.
std::string DesEncrypt(std::string_view text, std::string_view key);
// A trailing partial block is ignored.
std::string DesDecrypt(std::string_view bytes, std::string_view key);
std::string DesEncryptHex(std::string_view text, std::string_view key);
// Pairs of hex digits from the start (a last odd digit is ignored), then DesDecrypt.
std::string DesDecryptHex(std::string_view hex, std::string_view key);
// Value of a text of hex digits; raises "Error: not a Hex String" at the first other character.
int HexByteToInt(std::string_view text);

}  // namespace corvel
