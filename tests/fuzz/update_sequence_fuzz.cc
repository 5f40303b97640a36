// libFuzzer target for the update commands: each input is a sequence of
// begin, chunk and install calls (with deletions of the file and a poisoned
// lock in between), run against the real commands in a private $TMPDIR and,
// side by side, against a model of the update state and of the files the
// folder must hold. After every step the answer, the progress event, the
// child that would start and every byte on disk must be what the model says.
// The hand-off runs as the shipped bodies run it, with the question before
// starting a program answered from the input; the launcher starts nothing,
// and the exit the hand-off schedules is only recorded.
//
// Input: a stream of steps, each one byte choosing the step and its operands:
//   begin:   name length, name, total selector [, total]
//   chunk:   length (top bit set: the bytes are encoded as base64 here, else
//            they are the piece's text as is), bytes
//   install: the user's answer (low bit)
//   delete the file, poison the lock: no operand

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "update/base64.h"
#include "update/install_prompt.h"
#include "update/installer_name.h"
#include "update/update_commands.h"
#include "update/update_files.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using fuzz::check;

// The update state as the commands must keep it, and the folder's files.
struct Model {
  std::optional<std::string> name;  // the file being received
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  bool poisoned = false;
  std::map<std::string, std::string> files;  // name to content
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void expect_error(const CommandResult& result, std::string_view message) {
  check(!result.has_value(), "the step fails");
  check(result.error().message == message, "the step fails with the model's message");
}

// Percent as the event must carry it, worked out here on its own.
std::int64_t expected_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return std::min<std::int64_t>(std::llround(percent), 100);
}

void check_disk(const Model& model, const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    found[it->path().filename().string()] = read_file(it->path());
  }
  check(found == model.files, "the update folder holds exactly the model's files and bytes");
}

constexpr std::string_view kOrigin = "https://app.velko.test";

fuzz::FakeApp& app() {
  static fuzz::FakeApp value;
  return value;
}

void begin(Input& in, Model& model, UpdateDownload& state) {
  const std::string name = in.bytes(in.byte() % 64);
  std::optional<std::uint64_t> total;
  switch (in.byte() % 4) {
    case 0:
      break;
    case 1:
      total = 0;
      break;
    case 2:
      total = in.byte();
      break;
    default:
      total = std::uint64_t{1} << (in.byte() % 64);
      break;
  }
  const CommandResult result = velko_update_begin(state, name, total);
  auto cleaned = clean_installer_name(name);
  if (!cleaned) return expect_error(result, cleaned.error().message);
  // The file is made, or emptied, before the lock is looked at.
  model.files[cleaned->name] = "";
  if (model.poisoned) return expect_error(result, "state poisoned");
  check(result.has_value(), "begin with a clean name succeeds");
  check(result.value() == Json(display_path(update_folder_path() / cleaned->name)), "begin answers the path");
  model.name = cleaned->name;
  model.total = total.value_or(0);
  model.received = 0;
}

void chunk(Input& in, Model& model, UpdateDownload& state) {
  const std::uint8_t length = in.byte();
  std::string text = in.bytes(length & 0x7F);
  if (length & 0x80) text = encode(text);
  const std::size_t events = app().events.size();
  const CommandResult result = velko_update_chunk(app(), state, text);
  const auto bytes = base64::decode_reference(text);
  if (!bytes) return expect_error(result, base64::kBadBase64Message);
  if (model.poisoned) return expect_error(result, "state poisoned");
  if (!model.name) return expect_error(result, "no download in progress");
  auto file = model.files.find(*model.name);
  if (file == model.files.end()) return expect_error(result, os_error_text(ENOENT));
  file->second += *bytes;
  model.received += bytes->size();
  check(result.has_value() && result.value() == Json(model.received), "chunk answers the bytes received");
  check(app().events.size() == events + 1, "one progress event per piece");
  const auto& [event, payload] = app().events.back();
  check(event == "velko://update-progress", "the event's name");
  check(to_json_text(payload) ==
            "{\"received\":" + std::to_string(model.received) + ",\"total\":" + std::to_string(model.total) +
                ",\"percent\":" + std::to_string(expected_percent(model.received, model.total)) + "}",
        "the event's payload");
}

// The hand-off as the shipped bodies run it, the question before starting a
// program included; `agree` is the user's answer.
void install(Model& model, UpdateDownload& state, fuzz::FakeLauncher& launcher, bool agree) {
  const std::size_t started = launcher.requests.size();
  const std::size_t asked = app().prompts.size();
  const std::size_t exits = app().exits.size();
  app().agree = agree;
  auto answer = settle_now(install_after_asking(app(), state, kOrigin, launcher));
  check(answer.has_value(), "the hand-off answers at once over stand-ins");
  const CommandResult& result = *answer;
  auto refused = [&](std::string_view message) {
    check(launcher.requests.size() == started, "a refused hand-off starts nothing");
    check(app().exits.size() == exits, "a refused hand-off schedules no exit");
    check(app().prompts.size() == asked, "a hand-off that would be refused asks nothing");
    expect_error(result, message);
  };
  if (model.poisoned) return refused("state poisoned");
  if (!model.name) return refused("no download in progress");
  auto file = model.files.find(*model.name);
  if (file == model.files.end() || file->second.empty() || file->second.size() != model.received) {
    return refused("incomplete download");
  }
  if (model.total != 0 && model.received != model.total) return refused("size mismatch");
  const fs::path path = update_folder_path() / *model.name;
  const InstallerKind kind = *installer_kind(*model.name);
  if (kind != InstallerKind::deb) {
    check(app().prompts.size() == asked + 1, "a program the shell starts itself is asked about first");
    const InstallPrompt& prompt = app().prompts.back();
    check(prompt.file_name == *model.name && prompt.path == path.native() && prompt.size == model.received &&
              prompt.origin == kOrigin,
          "the question names the file, its size and the calling origin");
    if (!agree) {
      check(launcher.requests.size() == started && app().exits.size() == exits, "a no starts nothing");
      return expect_error(result, kInstallCancelled);
    }
  } else {
    check(app().prompts.size() == asked, "a package for the desktop's installer is not asked about");
  }
  check(app().exits.size() == exits + 1 && app().exits.back() == std::pair(0, std::chrono::milliseconds(900)),
        "a hand-off schedules the exit with status 0 after 900 ms");
  check(result.has_value() && result.value() == Json(display_path(path)), "install answers the path");
  check(launcher.requests.size() == started + 1, "install starts one child");
  const SpawnRequest& request = launcher.requests.back();
  check(request.out == Stream::null && request.err == Stream::null && request.in == Stream::inherit,
        "the installer's output goes to the null device");
  std::vector<std::string> argv;
  switch (kind) {
    case InstallerKind::exe:
    case InstallerKind::msi:
      argv = {path.native(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::appimage: {
      argv = {path.native()};
      struct stat st {};
      check(::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0755, "an AppImage is made 0755");
      break;
    }
    case InstallerKind::deb:
      argv = {"xdg-open", path.native()};
      break;
  }
  check(request.argv == argv, "the installer starts as its kind requires");
}

}  // namespace
}  // namespace velko

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velko::fuzz::private_tmpdir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velko;
  fuzz::clear_update_folder();
  app().events.clear();
  app().exits.clear();
  app().prompts.clear();
  Input in(data, size);
  Model model;
  UpdateDownload state;
  fuzz::FakeLauncher launcher;
  const fs::path folder = update_folder_path();
  while (!in.empty()) {
    switch (in.byte() % 5) {
      case 0:
        begin(in, model, state);
        break;
      case 1:
        chunk(in, model, state);
        break;
      case 2:
        install(model, state, launcher, in.byte() & 1);
        break;
      case 3:
        if (model.name && model.files.erase(*model.name)) fs::remove(folder / *model.name);
        break;
      default:
        state.poison();
        model.poisoned = true;
        break;
    }
    check_disk(model, folder);
  }
  fuzz::clear_update_folder();
  return 0;
}
