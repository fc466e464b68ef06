// Signatures in minisign's file format: a public-key file (a comment line, then Base64 of
// "Ed", the 8-byte key id and the Ed25519 key) and a signature file (a comment line, Base64
// of the algorithm ("Ed" over the bytes, "ED" over their BLAKE2b-512), the key id and the
// signature, a trusted comment line, and Base64 of the signature over the first signature
// and the trusted comment).
#pragma once

#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::commands {

// Verifies `data` against a signature file with a public-key file, both given as the Base64
// of the file's text (as update feeds and the updater's settings carry them). Nothing but a
// signature of that key over exactly these bytes, with its trusted comment intact, passes.
Status verify_minisign(std::string_view data, std::string_view signature_base64,
                       std::string_view public_key_base64);

}  // namespace orvane::commands
