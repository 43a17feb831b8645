// What the tests of each host's file services share: a scratch folder that is
// the working directory while a test runs, the host's services made afresh
// there, and the DOS path of a name in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/DosServices.h"

namespace queldar::platform {

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The DOS error code of a call that failed; 0 for one that did not.
template <class T>
std::uint16_t failureCode(const DosResult<T>& result) {
  return result ? 0 : result.error().code;
}

// What a replacement by a file that is not there answers of the file it
// would replace: the refusal of its removal half; 0 when that half lets the
// file go (the move half then refuses, and nothing changes).
inline std::uint16_t removalRefusal(DosFileServices& dos, const std::string& target,
                                    const std::string& missing) {
  auto replaced = dos.replace(target, missing, std::nullopt);
  if (replaced || replaced.error().half != ReplacementHalf::Removal) return 0;
  return replaced.error().failure.code;
}

// Everything a file holds, read through the services; a text naming the
// failure when it cannot be opened.
inline std::string readAll(DosFileServices& dos, const std::string& path) {
  auto handle = dos.open(path, ReadAccess);
  if (!handle) return "<open failed " + std::to_string(handle.error().code) + ">";
  std::string result;
  std::uint8_t buffer[512];
  for (;;) {
    auto got = dos.read(*handle, buffer);
    if (!got || *got == 0) break;
    result.append(reinterpret_cast<char*>(buffer), *got);
  }
  EXPECT_TRUE(dos.close(*handle));
  return result;
}

// A replacement that the host is to refuse, and the refusal it answers.
struct RefusedReplacement {
  std::string target;
  std::string replacement;
  ReplacementFailure refusal;
};

inline void expectRefused(DosFileServices& dos, std::span<const RefusedReplacement> cases) {
  for (const RefusedReplacement& c : cases) {
    SCOPED_TRACE(c.target + " <- " + c.replacement);
    auto replaced = dos.replace(c.target, c.replacement, std::nullopt);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), c.refusal);
  }
}

// A use of a file and what the services would refuse for it.
struct AskedRefusal {
  std::string path;
  FileUse use;
  std::optional<HostRefusal> refusal;
};

// Asks the services what they would refuse, then makes the use: opened to
// read or to write (made when missing), or replaced by a missing file, whose
// removal half is judged first and changes nothing. Each refusal asked must
// be the one the use meets.
inline void expectAskedAsMet(DosFileServices& dos, std::span<const AskedRefusal> cases) {
  for (const AskedRefusal& c : cases) {
    SCOPED_TRACE(c.path + " for use " + std::to_string(static_cast<int>(c.use)));
    EXPECT_EQ(dos.wouldRefuse(c.path, c.use), c.refusal);
    std::optional<DosFailure> met;
    if (c.use == FileUse::Remove) {
      const std::string missing = c.path.substr(0, c.path.rfind('\\')) + "\\NONE.TMP";
      auto replaced = dos.replace(c.path, missing, std::nullopt);
      ASSERT_FALSE(replaced);
      if (replaced.error().half == ReplacementHalf::Removal) met = replaced.error().failure;
    } else {
      const bool writing = c.use == FileUse::Write;
      auto opened = dos.open(c.path, writing ? WriteAccess : ReadAccess);
      if (!opened && opened.error().code == FileNotFound && writing) opened = dos.create(c.path, 0);
      if (opened) {
        EXPECT_TRUE(dos.close(*opened));
      } else {
        met = opened.error();
      }
    }
    EXPECT_EQ(met, c.refusal ? std::optional(c.refusal->failure) : std::nullopt);
  }
}

// `makeServices` makes the host's file services for this process.
template <std::unique_ptr<DosFileServices> (*makeServices)()>
class HostServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of eight letters and digits, which has a DOS form of its own.
    std::random_device random;
    const std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; root_.empty() && tries < 100; ++tries) {
      std::string name = "q";
      while (name.size() < 8) name += letters[random() % letters.size()];
      const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) root_ = candidate;
    }
    ASSERT_FALSE(root_.empty());
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    dos_ = makeServices();
    const std::uint8_t drive = dos_->currentDrive();
    auto cwd = dos_->currentDirectory(drive);
    ASSERT_TRUE(cwd) << "the scratch folder has no DOS form";
    dosRoot_ = std::string(1, static_cast<char>('A' + drive)) + ":\\" + *cwd;
  }
  void TearDown() override {
    dos_.reset();
    std::filesystem::current_path(oldCwd_);
    beforeRemoval();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // What must be undone before the scratch folder can be removed.
  virtual void beforeRemoval() {}

  // The full DOS path of a name below the scratch folder.
  std::string dosPath(const std::string& relative) const { return dosRoot_ + "\\" + relative; }
  std::string readAll(const std::string& path) { return platform::readAll(*dos_, path); }
  std::string readAll(DosFileServices& dos, const std::string& path) {
    return platform::readAll(dos, path);
  }

  std::filesystem::path oldCwd_;
  std::filesystem::path root_;
  std::string dosRoot_;
  std::unique_ptr<DosFileServices> dos_;
};

}  // namespace queldar::platform
