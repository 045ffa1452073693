#include <map>
#include <string_view>

#include "base/text_format.h"
#include "probes/linux/collectors.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

int leadingNumber(std::string_view s) {
  int n = 0;
  bool any = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    any = true;
  }
  return any ? n : -1;
}

}  // namespace

std::vector<std::string> collectAudioInfoLinux(const std::filesystem::path& root) {
  std::vector<std::string> devices;
  // /proc/asound/cards: "%2d [%-15s]: %s - %s" per card (number, id, driver, long name),
  // then an indented line with the long name and the bus address; "--- no soundcards ---"
  // when there are none. A card listed there has a bound, working driver: Windows' "OK".
  std::map<int, std::string> cardNames;
  if (auto cards = readKernelFile(root, "proc/asound/cards")) {
    for (auto line : textLines(*cards)) {
      auto bracket = line.find(" [");
      auto dash = line.find(" - ");
      if (bracket == std::string_view::npos || dash == std::string_view::npos) continue;
      int number = leadingNumber(trimSpace(std::string(line.substr(0, bracket))));
      if (number < 0) continue;
      std::string name = trimSpace(std::string(line.substr(dash + 3)));
      cardNames[number] = name;
      devices.push_back(name + " [OK]");
    }
  }
  // /proc/asound/pcm: "CC-DD: id : name : playback N : capture N", one line per PCM device.
  // The playback ones are the outputs, named like Windows endpoints: "HDMI 0 (HDA Intel PCH)".
  if (auto pcm = readKernelFile(root, "proc/asound/pcm")) {
    for (auto line : textLines(*pcm)) {
      std::vector<std::string> fields;
      for (size_t at = 0; at <= line.size();) {
        auto sep = line.find(" : ", at);
        if (sep == std::string_view::npos) sep = line.size();
        fields.push_back(trimSpace(std::string(line.substr(at, sep - at))));
        at = sep + 3;
      }
      if (fields.size() < 3) continue;
      bool playback = false;
      for (size_t i = 2; i < fields.size(); ++i) playback |= fields[i].starts_with("playback");
      if (!playback) continue;
      std::string name = fields[1];
      if (auto card = cardNames.find(leadingNumber(fields[0])); card != cardNames.end())
        name += " (" + card->second + ")";
      devices.push_back(name);
    }
  }
  return devices;
}

}  // namespace tarvo
