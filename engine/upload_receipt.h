#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo {

// What the agent keeps of a report stored on the companion site, so the user can take it back:
// the site's id for it, its address, the removal token the site handed out and when it was
// uploaded. The token is a credential: it is written only to the receipt file (readable by the
// user alone), never to the State, the log or the console.
struct UploadReceipt {
  std::string id;           // the site's id of the stored report
  std::string url;          // its address, as the State's uploadUrl
  std::string deleteToken;  // "" when the site offered no removal
  std::string uploadedAt;   // UTC stamp
};

// A receipt as it is saved: an indented JSON object with the members id, url, deleteToken and
// uploadedAt in that order, and a final line feed.
std::string encodeUploadReceipt(const UploadReceipt& receipt);

// The receipt file of a saved report: "deep-scan-<id>.upload.json" beside it.
std::filesystem::path uploadReceiptPath(const std::filesystem::path& reportFile,
                                        const std::string& reportId);

// Whether the receipt file at `file` is the one of the site's report `id`. A later upload of the
// same report replaces the file; the newer receipt must outlive the older upload's removal.
bool isReceiptOf(const std::filesystem::path& file, const std::string& id);

// The receipt saved at `file`; none when there is no file or it holds no receipt.
std::optional<UploadReceipt> readUploadReceipt(const std::filesystem::path& file);

}  // namespace tarvo
