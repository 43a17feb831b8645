// Power cuts during a successful run: after every platform call, with the
// bytes not yet synced lost or torn, what is left on the disk is the old
// directory file or the complete new one in its place, never a missing, an
// empty or a partial directory: the new file replaces the old one in one
// step, and takes the backup's name from the earlier one in the same step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fake/FakeDos.h"
#include "sweep_scene.h"
#include "updater/Backup.h"
#include "updater/RunSequence.h"

namespace queldar::sweep {
namespace {

using fake::FakeDos;
using fake::UnsyncedBytes;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The model the run is judged by: bytes count once the handle that wrote
// them is closed; a file put in another's place after a failed close
// carries only what was synced.
TEST(PowerCutModel, UnsyncedBytesAreLostOrTornAndAClosedFileKeepsThem) {
  const std::string block(100, 'n');
  for (const auto fate : {UnsyncedBytes::Lost, UnsyncedBytes::Torn}) {
    FakeDos dos;
    dos.addFile("C:\\OLD.TXT", "old bytes");
    dos.addFile("C:\\MOVED.TXT", "replaced");
    auto kept = dos.create("C:\\KEPT.TXT", 0);
    auto open = dos.open("C:\\OLD.TXT", platform::WriteAccess);
    auto fresh = dos.create("C:\\FRESH.TXT", 0);
    ASSERT_TRUE(kept && open && fresh);
    ASSERT_TRUE(dos.write(*kept, bytesOf(block)));
    ASSERT_TRUE(dos.close(*kept));
    ASSERT_TRUE(dos.write(*open, {}));  // cuts the file to no bytes
    ASSERT_TRUE(dos.write(*open, bytesOf(block)));
    ASSERT_TRUE(dos.write(*open, bytesOf(block)));
    ASSERT_TRUE(dos.write(*fresh, bytesOf(block)));
    // A close that fails gives up the handle without syncing.
    dos.failCall(fake::CallKind::Close, 2, FakeDos::criticalError(platform::WriteFault));
    ASSERT_FALSE(dos.close(*fresh));
    ASSERT_TRUE(dos.replace("C:\\MOVED.TXT", "C:\\FRESH.TXT", std::nullopt));

    dos.cutPowerNow(fate);
    EXPECT_EQ(dos.contents("C:\\KEPT.TXT"), block);
    EXPECT_FALSE(dos.exists("C:\\FRESH.TXT"));
    if (fate == UnsyncedBytes::Lost) {
      EXPECT_EQ(dos.contents("C:\\OLD.TXT"), "old bytes");
      EXPECT_EQ(dos.contents("C:\\MOVED.TXT"), "");
    } else {
      // Of the cut and two writes: the cut, and half of the first write.
      EXPECT_EQ(dos.contents("C:\\OLD.TXT"), std::string(50, 'n'));
      EXPECT_EQ(dos.contents("C:\\MOVED.TXT"), std::string(50, 'n'));
    }
    EXPECT_EQ(dos.openHandleCount(), 0u);
    auto after = dos.open("C:\\KEPT.TXT", platform::ReadAccess);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), FakeDos::criticalError(platform::DriveNotReady));
  }
}

struct CutCase {
  bool leadMode;
  bool leftoverTemp;    // an earlier run left its temporary file behind
  bool backup = false;  // the run keeps the old directory file as its backup
};

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, AfterEveryCallTheOldOrTheCompleteNewDirectorySurvives) {
  const Scene scene(GetParam().leadMode, 41);
  const std::string leftover = std::string(3000, 'L') + "\r\n";
  const bool backup = GetParam().backup;
  const std::string backupPath = updater::backupPathOf(kDirectoryPath);
  const std::string earlier = "the backup of the night before\r\n";
  auto setUp = [&](FakeDos& dos) {
    scene.install(dos);
    if (GetParam().leftoverTemp) dos.addFile(kTempPath, leftover);
    if (backup) dos.addFile(backupPath, earlier);
  };
  auto run = [&](FakeDos& dos) {
    return updater::runUpdater(dos, "", updater::RunOptions{updater::RunKind::Update, backup});
  };
  FakeDos baseline;
  setUp(baseline);
  ASSERT_EQ(run(baseline), 0);
  const std::string newDirectory = scene.newDirectory(kListSize);
  ASSERT_EQ(baseline.contents(kDirectoryPath), newDirectory);
  const std::size_t calls = baseline.calls().size();

  std::size_t cuts = 0, old = 0, missing = 0, replaced = 0;
  for (std::size_t after = 0; after <= calls; ++after) {
    for (const auto fate : {UnsyncedBytes::Lost, UnsyncedBytes::Torn}) {
      FakeDos dos;
      setUp(dos);
      dos.cutPowerAfter(after, fate);
      (void)run(dos);
      if (!dos.poweredOff()) dos.cutPowerNow(fate);
      ++cuts;
      const bool there = dos.exists(kDirectoryPath);
      const std::string directory = dos.contents(kDirectoryPath);
      const std::string where = "cut after call " + std::to_string(after) + " of " +
                                std::to_string(calls) +
                                (fate == UnsyncedBytes::Lost ? ", unsynced lost" : ", torn");
      // The backup, always there, is the earlier one while the old directory
      // file stands, and the old directory file once the new one does.
      if (backup) {
        EXPECT_EQ(dos.contents(backupPath),
                  there && directory == scene.directory() ? earlier : scene.directory())
            << where;
      }
      if (there && directory == scene.directory()) {
        ++old;
      } else if (there) {
        EXPECT_EQ(directory, newDirectory) << where;
        ++replaced;
      } else {
        ADD_FAILURE() << where << ": no directory file";
        ++missing;
      }
    }
  }
  std::printf(
      "[ power    ] %zu cuts after %zu calls: %zu left the old directory, %zu the new one, "
      "%zu none\n",
      cuts, calls, old, replaced, missing);
  // Both outcomes show up: the cut points span the whole run.
  EXPECT_GT(old, 0u);
  EXPECT_GT(replaced, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut,
                         ::testing::Values(CutCase{false, false}, CutCase{true, false},
                                           CutCase{false, true}, CutCase{true, true},
                                           CutCase{true, true, true}),
                         [](const auto& info) {
                           return std::string(info.param.leadMode ? "LeadLine" : "Plain") +
                                  (info.param.leftoverTemp ? "OverLeftoverTemporary" : "") +
                                  (info.param.backup ? "KeepingABackup" : "");
                         });

}  // namespace
}  // namespace queldar::sweep
