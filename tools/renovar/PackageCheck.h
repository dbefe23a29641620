#pragma once
// The checks of an update package: MD5 as the transfer check the client asks for, and the
// authenticity check that decides whether a package may be installed at all: an Ed25519
// signature over the package's SHA-256 digest, by the key the deployment ships in "Deploy.xml"
// beside the program (attribute `UpdatePublicKey` of `Parameter`: Base64 of the 32-byte raw
// public key). The update server publishes the signature at the package's URL + ".sig" as the 64
// raw signature bytes or their Base64 text; the updater keeps it beside the package file (package
// path + ".sig", 64 raw bytes) once it verified, and install mode verifies it again right before
// unpacking. A deployment without a key installs nothing.
//
// All functions are thread-safe, keep no state and never throw.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace renovar {

using TSha256 = std::array<uint8_t, 32>;
using TEd25519Key = std::array<uint8_t, 32>;
using TEd25519Signature = std::array<uint8_t, 64>;

// The MD5 text of the file as encoder.dll's EncodeFileMD5 gives it; "-" when the file is missing
// or cannot be read.
std::string FileMD5Text(const std::string& path);

// SHA-256 of the file's bytes; nullopt when it cannot be read.
std::optional<TSha256> FileSHA256(const std::string& path);

// Copies the file to a new file copy_path (mode 0600; an existing one is refused) and gives the
// SHA-256 of the bytes copied: the digest is of exactly the bytes the copy holds, whatever
// happens to the original meanwhile. nullopt (and no copy left) when reading or writing fails.
std::optional<TSha256> CopyFileSHA256(const std::string& path, const std::string& copy_path);

// The deployment's key (Deploy.xml beside the program); nullopt when it is missing or malformed.
std::optional<TEd25519Key> DeployedUpdateKey();

// A signature as the server sends it: exactly 64 bytes, or Base64 text (blanks and line breaks
// allowed) of 64 bytes. nullopt for anything else.
std::optional<TEd25519Signature> ParseSignature(std::string_view body);

// Whether signature is key's Ed25519 signature of the 32 digest bytes.
bool VerifyDigestSignature(const TEd25519Key& key, const TSha256& digest, const TEd25519Signature& signature);

// Whether the package file is signed by the key (the deployment's, DeployedUpdateKey): hashes the
// file and verifies. False with the failed step in *error ("no update key in Deploy.xml" when key
// is empty, "cannot read the package", "bad signature").
bool VerifyPackage(const std::string& package_path, const std::optional<TEd25519Key>& key,
                   const TEd25519Signature& signature, std::string* error);

// The signature file kept beside a package, and reading it back (nullopt when missing or not 64
// bytes).
std::string SignatureFilePath(const std::string& package_path);
std::optional<TEd25519Signature> ReadSignatureFile(const std::string& package_path);
// Writes the 64 bytes to a temporary file and renames it over the signature file; false when that
// fails (nothing is left behind).
bool WriteSignatureFile(const std::string& package_path, const TEd25519Signature& signature);

// The publisher's side (renovar --make-key, --sign).
//
// MakeUpdateKey makes a new Ed25519 key pair in the folder (made when missing): the private half
// as a PKCS #8 PEM file kUpdateKeyFile (mode 0600), the public half as kUpdatePublicKeyFile, one
// line of Base64 that is the value of Deploy.xml's UpdatePublicKey. An existing key file is never
// overwritten. SignPackage signs the package's SHA-256 with the private key file and writes the
// signature file beside it (SignatureFilePath: the 64 bytes the update server publishes at the
// package's URL + ".sig"), then checks it with the key's public half. *public_base64 (when given)
// receives the public half. False with the failed step in *error.
inline constexpr const char* kUpdateKeyFile = "update-key.pem";
inline constexpr const char* kUpdatePublicKeyFile = "update-key.pub";
bool MakeUpdateKey(const std::string& folder, std::string* public_base64, std::string* error);
bool SignPackage(const std::string& package_path, const std::string& key_file, std::string* error);

}  // namespace renovar
