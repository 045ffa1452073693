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

namespace {

// A receipt file's JSON object, or null when there is none.
nlohmann::json receiptObject(const std::filesystem::path& file) {
  // A receipt is a few hundred bytes; anything longer is not one of ours.
  constexpr size_t kReceiptLimit = 16 * 1024;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::string text(kReceiptLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  return std::move(*parsed);
}

std::string textOf(const nlohmann::json& object, const char* name) {
  auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

}  // namespace

bool isReceiptOf(const std::filesystem::path& file, const std::string& id) {
  nlohmann::json object = receiptObject(file);
  return object.is_object() && object.contains("id") && object["id"].is_string() &&
         object["id"].get<std::string>() == id;
}

std::optional<UploadReceipt> readUploadReceipt(const std::filesystem::path& file) {
  nlohmann::json object = receiptObject(file);
  if (!object.is_object()) return std::nullopt;
  return UploadReceipt{.id = textOf(object, "id"),
                       .url = textOf(object, "url"),
                       .deleteToken = textOf(object, "deleteToken"),
                       .uploadedAt = textOf(object, "uploadedAt")};
}

}  // namespace tarvo
