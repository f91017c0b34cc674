// The loader's reply classification and version answer: only a reply that
// begins with "+" is a success, and a version is a positive number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bsl_frame.h"
#include "fuzz_check.h"

using varn::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: the transport result and the command form; then the reply.
  const bool wordForm = (data[0] & 1) != 0;
  const int32_t transport = (data[0] & 2) != 0 ? varn::kErrPortClosed : 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  varn::BSLReply reply;
  reply.length = static_cast<uint32_t>(std::min<size_t>(text.size(), varn::kBSLReplyChars));
  std::memcpy(reply.text, text.data(), reply.length);
  int32_t result = varn::BSLClassifyReply(reply, transport, wordForm);
  const bool plus = reply.length > 0 && reply.text[0] == '+';
  Require((result > 0) == plus, "success exactly for a reply that begins with +");
  if (plus) Require(result == static_cast<int32_t>(reply.length), "success gives the length");
  if (!plus && wordForm) Require(result == varn::kErrRefused, "word form refuses");

  int32_t version = varn::BSLParseVersion(text);
  if (version > 0) Require(!text.empty() && text[0] == '+', "version answer begins with +");
  return 0;
}
