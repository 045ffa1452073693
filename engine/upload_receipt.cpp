#include "engine/upload_receipt.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"

namespace tarvo {

std::string encodeUploadReceipt(const UploadReceipt& receipt) {
  nlohmann::ordered_json j;
  j["id"] = receipt.id;
  j["url"] = receipt.url;
  j["deleteToken"] = receipt.deleteToken;
  j["uploadedAt"] = receipt.uploadedAt;
  // The texts came from the site; one that is not UTF-8 is written with U+FFFD, not refused.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::filesystem::path uploadReceiptPath(const std::filesystem::path& reportFile,
                                        const std::string& reportId) {
  return reportFile.parent_path() / ("deep-scan-" + reportId + ".upload.json");
}

bool isReceiptOf(const std::filesystem::path& file, const std::string& id) {
  // A receipt is a few hundred bytes; anything longer is not one of ours.
  constexpr size_t kReceiptLimit = 16 * 1024;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text(kReceiptLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return false;
  auto member = parsed->find("id");
  return member != parsed->end() && member->is_string() && member->get<std::string>() == id;
}

}  // namespace tarvo
