// The Linux host's replacement of a file on real files, watched call by call:
// the new file takes the old one's rights through its descriptor, is synced,
// renamed over the old one relative to the folder's descriptor, and the
// folder is synced; a sync that fails, here or at the close, leaves the old
// file in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake/FakeDos.h"
#include "platform_linux_fixture.h"
#include "platform_linux_host_calls.h"
#include "posix_acl.h"
#include "updater/RunSequence.h"

namespace queldar::platform {
namespace {

namespace fs = std::filesystem;

// The calls that change what is on the disk.
bool changes(const RecordedCall& call) {
  static const std::set<std::string> changing = {
      "fchown",   "fchmod",    "fsetxattr", "fremovexattr", "fsync",     "fdatasync",
      "renameat", "renameat2", "unlinkat",  "write",        "ftruncate", "fallocate"};
  return changing.contains(call.name);
}

std::vector<RecordedCall> changesIn(const std::vector<RecordedCall>& calls) {
  std::vector<RecordedCall> out;
  std::ranges::copy_if(calls, std::back_inserter(out), changes);
  return out;
}

bool isRegularFile(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::string crlf(const std::string& line) { return line + "\r\n"; }

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

class LinuxReplacement : public LinuxServicesTest {
 protected:
  // The directory file and the new one beside it, as a run leaves them
  // before step 460: owned (as root) by another account, mode 0640.
  void SetUp() override {
    LinuxServicesTest::SetUp();
    writeHost("files.dir", "old");
    ASSERT_EQ(::chmod(host("files.dir").c_str(), 0640), 0);
    if (root_user) {
      ASSERT_EQ(::chown(host("files.dir").c_str(), 4321, 4322), 0);
    }
    makeTemporary("new");
    made_ = statusOf(host("QVD$$$$$.$$0"));
  }

  ReplacementResult replace() {
    return dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt);
  }

  // Both files as they were: a refusal changed nothing.
  void expectBothAsTheyWere() {
    EXPECT_EQ(readHost(host("files.dir")), "old");
    EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 0640u);
    EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "new");
    const struct stat left = statusOf(host("QVD$$$$$.$$0"));
    EXPECT_EQ(left.st_mode & 07777, 0600u);
    EXPECT_EQ(left.st_uid, ::geteuid());
    EXPECT_EQ(left.st_gid, ::getegid());
  }

  const bool root_user = ::geteuid() == 0;
  struct stat made_ {};
};

TEST_F(LinuxReplacement, TheNewFileIsChangedThroughItsDescriptorThenRenamedAndTheFolderSynced) {
  HostCallRecorder recorder;
  ASSERT_TRUE(replace());
  const std::vector<RecordedCall> calls = recorder.calls();

  const std::vector<RecordedCall> changed = changesIn(calls);
  std::vector<std::string> expected = {"fchmod", "fsync", "renameat", "fsync"};
  if (root_user) expected.insert(expected.begin(), "fchown");
  ASSERT_EQ(namesOf(changed), expected);
  // Rights and sync on the new file's own descriptor (the one that held its
  // lock). Once the file has its name, no descriptor of this process keeps
  // it open for writing, so that no later run takes this one for a writer.
  const int file = changed.front().fd;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_ino != made_.st_ino || status.st_dev != made_.st_dev)
      continue;
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << "descriptor " << fd;
  }
  for (std::size_t i = 0; i + 2 < changed.size(); ++i) EXPECT_EQ(changed[i].fd, file);
  // One rename between two names of one folder, relative to the descriptor
  // that is then synced.
  const RecordedCall& rename = changed[changed.size() - 2];
  ASSERT_EQ(rename.numbers.size(), 2u);
  EXPECT_NE(rename.numbers[0], AT_FDCWD);
  EXPECT_EQ(rename.numbers[0], rename.numbers[1]);
  EXPECT_EQ(rename.paths, (std::vector<std::string>{"QVD$$$$$.$$0", "files.dir"}));
  EXPECT_EQ(changed.back().fd, rename.numbers[1]);

  // After the new file is found by its name for the last time, nothing but
  // the rename names a file, and after it the open that keeps it for
  // reading and the one look that checks that the name holds the new file.
  const auto lastLook = std::ranges::find_if(calls.rbegin(), calls.rend(), [](const auto& c) {
    return c.name == "fstatat" && c.paths == std::vector<std::string>{"QVD$$$$$.$$0"};
  });
  ASSERT_NE(lastLook, calls.rend());
  std::vector<std::string> named;
  for (auto call = lastLook.base(); call != calls.end(); ++call) {
    if (!call->paths.empty()) named.push_back(call->name + " " + call->paths.back());
  }
  EXPECT_EQ(named, (std::vector<std::string>{"renameat files.dir", "openat files.dir",
                                             "fstatat files.dir"}));
  // And every name is one of a folder opened before, never a path.
  for (const RecordedCall& call : calls) {
    if (call.paths.empty()) continue;
    EXPECT_NE(call.fd, AT_FDCWD) << call.name;
    for (const std::string& path : call.paths) EXPECT_EQ(path.find('/'), std::string::npos) << path;
  }

  EXPECT_EQ(readHost(host("files.dir")), "new");
  const struct stat now = statusOf(host("files.dir"));
  EXPECT_EQ(now.st_ino, made_.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  if (root_user) {
    EXPECT_EQ(now.st_uid, 4321u);
    EXPECT_EQ(now.st_gid, 4322u);
  }
}

// The attributes of a file by name and value; none where the file system
// keeps none.
std::map<std::string, std::string> attributesOf(const fs::path& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (got >= 0) attributes[name] = std::string(value, static_cast<std::size_t>(got));
  }
  return attributes;
}

// Sets an attribute; false where the file system keeps no such attribute.
bool setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The access control list and the extended attributes of the old file go to
// the new one, set on its descriptor before the sync that precedes the rename.
TEST_F(LinuxReplacement, TheNewFileKeepsTheAccessControlListAndExtendedAttributes) {
  const fs::path old = host("files.dir");
  if (!setAttribute(old, "user.test", "1") ||
      !setAttribute(old, acl::kAccessAttribute, acl::accessList(0640, {{65534, 4}})))
    GTEST_SKIP() << "no extended attributes or access control lists on " << root_;
  if (root_user) {
    ASSERT_TRUE(setAttribute(old, "trusted.board", "kept by root"));
  }
  const std::map<std::string, std::string> before = attributesOf(old);
  ASSERT_TRUE(before.contains(acl::kAccessAttribute));

  HostCallRecorder recorder;
  ASSERT_TRUE(replace());
  EXPECT_EQ(readHost(old), "new");
  EXPECT_EQ(attributesOf(old), before);
  EXPECT_EQ(statusOf(old).st_mode & 07777, 0640u);

  // Owner, mode, then each attribute, all on the new file's descriptor,
  // before its sync and the rename.
  std::vector<std::string> expected = {"fchmod"};
  if (root_user) expected.insert(expected.begin(), "fchown");
  for (std::size_t i = 0; i < before.size(); ++i) expected.push_back("fsetxattr");
  expected.insert(expected.end(), {"fsync", "renameat", "fsync"});
  const std::vector<RecordedCall> changed = changesIn(recorder.calls());
  EXPECT_EQ(namesOf(changed), expected);
  std::set<std::string> set;
  for (const RecordedCall& call : changed) {
    if (call.name != "fsetxattr") continue;
    EXPECT_EQ(call.fd, changed.front().fd);
    set.insert(call.attribute);
  }
  EXPECT_EQ(set.size(), before.size());
}

// What the new file got where it was made and the old one did not have (an
// access control list from its folder's default) does not stay.
TEST_F(LinuxReplacement, TheNewFileKeepsNothingTheOldOneDidNotHave) {
  ASSERT_TRUE(fs::remove(host("QVD$$$$$.$$0")));
  if (!setAttribute(root_, acl::kDefaultAttribute, acl::accessList(0750, {{65534, 5}})))
    GTEST_SKIP() << "no access control lists on " << root_;
  auto made = makeLinuxFileServices();
  auto handle = made->create(dosPath("QVD$$$$$.$$0"), 0);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(made->write(*handle, bytesOf("new")));
  ASSERT_TRUE(made->close(*handle));
  ASSERT_TRUE(attributesOf(host("QVD$$$$$.$$0")).contains(acl::kAccessAttribute));
  ASSERT_FALSE(attributesOf(host("files.dir")).contains(acl::kAccessAttribute));

  ASSERT_TRUE(made->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt));
  EXPECT_EQ(readHost(host("files.dir")), "new");
  EXPECT_FALSE(attributesOf(host("files.dir")).contains(acl::kAccessAttribute));
  EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 0640u);
}

// An attribute the file system or the run's user may not set is left out and
// the replacement goes on; any other refusal to set one stops it.
TEST_F(LinuxReplacement, AnAttributeThatCannotBeSetIsLeftOutOrStopsTheReplacement) {
  if (!setAttribute(host("files.dir"), "user.test", "1"))
    GTEST_SKIP() << "no extended attributes on " << root_;
  for (const int error : {EIO, ENOTSUP, EPERM}) {
    SCOPED_TRACE(error);
    HostCallRecorder recorder;
    recorder.failWhen(
        [&](const RecordedCall& call) { return call.name == "fsetxattr" ? error : 0; });
    auto replaced = replace();
    if (error == EIO) {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(),
                (ReplacementFailure{ReplacementHalf::Move, {FailOnCritical, WriteFault}}));
      expectBothAsTheyWere();
      continue;
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(readHost(host("files.dir")), "new");
    EXPECT_FALSE(attributesOf(host("files.dir")).contains("user.test"));
    // The next case starts from the old file again.
    writeHost("files.dir", "old");
    ASSERT_TRUE(setAttribute(host("files.dir"), "user.test", "1"));
    makeTemporary("new");
  }
}

// The new file's name swapped for a link to another file after the file was
// closed: the replacement is refused, and the file the link names keeps its
// mode and content.
TEST_F(LinuxReplacement, ALinkSwappedInAtTheNewFilesNameIsNotFollowed) {
  writeHost("victim.txt", "victim");
  ASSERT_EQ(::chmod(host("victim.txt").c_str(), 0600), 0);
  fs::rename(host("QVD$$$$$.$$0"), host("aside.tmp"));
  fs::create_symlink("victim.txt", host("QVD$$$$$.$$0"));
  auto replaced = replace();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Move, {AccessDenied, AccessDenied}}));
  EXPECT_EQ(statusOf(host("victim.txt")).st_mode & 07777, 0600u);
  EXPECT_EQ(readHost(host("victim.txt")), "victim");
  EXPECT_EQ(readHost(host("files.dir")), "old");
  EXPECT_TRUE(fs::is_symlink(host("QVD$$$$$.$$0")));
}

// Where set-id bits may not be set, the new file gets the rest of the mode;
// where no mode may be set, the replacement stops with the old file in place.
TEST_F(LinuxReplacement, ModeBitsThatMayNotBeSetAreLeftOut) {
  ASSERT_EQ(::chmod(host("files.dir").c_str(), 02640), 0);
  int refusals = 1;
  {
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) {
      return call.name == "fchmod" && refusals-- > 0 ? EPERM : 0;
    });
    ASSERT_TRUE(replace());
  }
  EXPECT_EQ(readHost(host("files.dir")), "new");
  EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 0640u);

  writeHost("files.dir", "old");
  ASSERT_EQ(::chmod(host("files.dir").c_str(), 0640), 0);
  makeTemporary("new");
  HostCallRecorder recorder;
  recorder.failWhen([](const RecordedCall& call) { return call.name == "fchmod" ? EPERM : 0; });
  auto replaced = replace();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Move, {AccessDenied, AccessDenied}}));
  EXPECT_EQ(readHost(host("files.dir")), "old");
}

// The directory file is replaced only while its name still reaches the file
// that was read: one put in its place meanwhile stops the replacement, and
// leaves both where they are; the new file takes its rights from the file
// read, whatever stands at the name.
TEST_F(LinuxReplacement, TheNameMustStillReachTheFileThatWasRead) {
  ASSERT_EQ(readAll(dosPath("FILES.DIR")), "old");
  writeHost("swapped", "theirs");
  ASSERT_EQ(::chmod(host("swapped").c_str(), 0644), 0);
  fs::rename(host("files.dir"), host("files.old"));
  fs::rename(host("swapped"), host("files.dir"));
  using Now = refusal::ChangedDuringRun::Now;
  const HostRefusal changed{{AccessDenied, AccessDenied},
                            refusal::ChangedDuringRun{false, Now::OtherFile, ::geteuid()}};
  EXPECT_EQ(dos_->wouldRefuse(dosPath("FILES.DIR"), FileUse::Remove), changed);
  auto replaced = replace();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Removal, {AccessDenied, AccessDenied}}));
  EXPECT_EQ(readHost(host("files.dir")), "theirs");
  EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "new");
  // A link to the file read is no change; the rights are the file's own.
  fs::remove(host("files.dir"));
  fs::create_symlink("files.old", host("files.dir"));
  ASSERT_TRUE(replace());
  EXPECT_EQ(readHost(host("files.dir")), "new");
  EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 0640u);
  EXPECT_EQ(readHost(host("files.old")), "old");
}

// After the rename the name must hold the new file: one renamed over it at
// once is told as a failure, with what stands there now, unless it is what
// a later run that read the new file in turn would put there (a plain file
// with the new file's rights, which then has no name left).
TEST_F(LinuxReplacement, AFileRenamedOverTheNewOneRightAfterTheMoveIsAFailure) {
  // The file renamed over the new one, when the next look is made.
  std::optional<fs::path> over;
  HostCallRecorder recorder;
  bool moved = false;
  recorder.failWhen([&](const RecordedCall& call) {
    if (call.name.starts_with("renameat")) moved = true;
    if (moved && over && call.name == "fstatat" &&
        call.paths == std::vector<std::string>{"files.dir"}) {
      fs::rename(*over, host("files.dir"));
      moved = false;
    }
    return 0;
  });
  // A later run's: the new file's rights, and the new file has no name left.
  writeHost("next", "next");
  ASSERT_EQ(::chmod(host("next").c_str(), 0640), 0);
  if (root_user) {
    ASSERT_EQ(::chown(host("next").c_str(), 4321, 4322), 0);
  }
  over = host("next");
  ASSERT_EQ(readAll(dosPath("FILES.DIR")), "old");
  ASSERT_TRUE(replace());
  EXPECT_EQ(readHost(host("files.dir")), "next");
  // Another file, of other rights.
  makeTemporary("new");
  writeHost("swapped", "theirs");
  over = host("swapped");
  moved = false;
  ASSERT_EQ(readAll(dosPath("FILES.DIR")), "next");
  auto replaced = replace();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (ReplacementFailure{ReplacementHalf::Removal, {AccessDenied, AccessDenied}}));
  EXPECT_EQ(readHost(host("files.dir")), "theirs");
  using Now = refusal::ChangedDuringRun::Now;
  EXPECT_EQ(dos_->wouldRefuse(dosPath("FILES.DIR"), FileUse::Remove),
            (HostRefusal{{AccessDenied, AccessDenied},
                         refusal::ChangedDuringRun{true, Now::OtherFile, ::geteuid()}}));
}

// Set-id bits go with the owner and the group: where the owner cannot be
// kept, the new file has none. File capabilities are never handed on.
TEST_F(LinuxReplacement, SetIdBitsOnlyWithOwnerAndGroupAndNoCapabilities) {
  if (!root_user) GTEST_SKIP() << "only root can give a file to another account";
  ASSERT_EQ(::chmod(host("files.dir").c_str(), 06755), 0);
  // cap_net_raw=ep, in the kernel's own form (revision 2).
  const unsigned char capability[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(::setxattr(host("files.dir").c_str(), "security.capability", capability,
                       sizeof capability, 0),
            0);
  {
    HostCallRecorder recorder;
    // The owner refused (no CAP_CHOWN), the group alone let through.
    int chowns = 0;
    recorder.failWhen([&](const RecordedCall& call) {
      return call.name == "fchown" && ++chowns == 1 ? EPERM : 0;
    });
    ASSERT_TRUE(replace());
  }
  const struct stat now = statusOf(host("files.dir"));
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(now.st_gid, 4322u);
  EXPECT_EQ(now.st_mode & 07777, 0755u);
  EXPECT_LT(::getxattr(host("files.dir").c_str(), "security.capability", nullptr, 0), 0);
  // Both kept: the bits go on, the capability still does not.
  ASSERT_EQ(::chown(host("files.dir").c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(host("files.dir").c_str(), 06755), 0);
  ASSERT_EQ(::setxattr(host("files.dir").c_str(), "security.capability", capability,
                       sizeof capability, 0),
            0);
  makeTemporary("newer");
  ASSERT_TRUE(replace());
  EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 06755u);
  EXPECT_LT(::getxattr(host("files.dir").c_str(), "security.capability", nullptr, 0), 0);
}

// The new file's sync and the rename refused in turn: the old file stays,
// and the new one is its run's alone again.
TEST_F(LinuxReplacement, ARefusedSyncOrRenameLeavesTheOldFileAndTheNewOneItsOwn) {
  struct Case {
    const char* call;
    int error;
    DosFailure failure;
  };
  const Case cases[] = {
      {"fsync", EIO, {FailOnCritical, WriteFault}},
      {"fsync", ENOSPC, {AccessDenied, CannotMakeEntry}},
      {"renameat", EXDEV, {NotSameDevice, NotSameDevice}},
      {"renameat", EACCES, {AccessDenied, AccessDenied}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " failing with " + std::to_string(c.error));
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) { return call.name == c.call ? c.error : 0; });
    auto replaced = replace();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), (ReplacementFailure{ReplacementHalf::Move, c.failure}));
    expectBothAsTheyWere();
  }
}

// ---- The backup ----

class LinuxBackup : public LinuxReplacement {
 protected:
  void SetUp() override {
    LinuxReplacement::SetUp();
    writeHost("FILES.BAK", "older");
    if (root_user) {
      ASSERT_EQ(::chown(host("FILES.BAK").c_str(), 4321, 4322), 0);
    }
    oldFile_ = statusOf(host("files.dir"));
    olderFile_ = statusOf(host("FILES.BAK"));
  }
  ReplacementResult replaceKeeping() {
    return dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), dosPath("FILES.BAK"));
  }
  // The three files as they were: the same files under the same names.
  void expectAllAsTheyWere() {
    expectBothAsTheyWere();
    EXPECT_EQ(statusOf(host("files.dir")).st_ino, oldFile_.st_ino);
    EXPECT_EQ(readHost(host("FILES.BAK")), "older");
    EXPECT_EQ(statusOf(host("FILES.BAK")).st_ino, olderFile_.st_ino);
  }

  struct stat oldFile_ {};
  struct stat olderFile_ {};
};

// The new file and the old one change names in one step, then the old one
// takes the backup's name: two renames on the folder's descriptor, each of
// which leaves a directory file and a backup. The backup is the old file
// itself, with its owner and mode.
TEST_F(LinuxBackup, TheOldFileItselfTakesTheBackupNameInTheSecondOfTwoRenames) {
  HostCallRecorder recorder;
  ASSERT_TRUE(replaceKeeping());
  std::vector<RecordedCall> renames;
  std::ranges::copy_if(recorder.calls(), std::back_inserter(renames), [](const RecordedCall& c) {
    return c.name.starts_with("rename") || c.name == "unlinkat";
  });
  ASSERT_EQ(namesOf(renames), (std::vector<std::string>{"renameat2", "renameat"}));
  EXPECT_EQ(renames[0].paths, (std::vector<std::string>{"QVD$$$$$.$$0", "files.dir"}));
  EXPECT_EQ(renames[1].paths, (std::vector<std::string>{"QVD$$$$$.$$0", "FILES.BAK"}));
  for (const RecordedCall& rename : renames) {
    EXPECT_NE(rename.numbers[0], AT_FDCWD);
    EXPECT_EQ(rename.numbers[0], rename.numbers[1]);
  }

  EXPECT_EQ(readHost(host("files.dir")), "new");
  EXPECT_EQ(statusOf(host("files.dir")).st_mode & 07777, 0640u);
  const struct stat kept = statusOf(host("FILES.BAK"));
  EXPECT_EQ(readHost(host("FILES.BAK")), "old");
  EXPECT_EQ(kept.st_ino, oldFile_.st_ino);
  EXPECT_EQ(kept.st_uid, oldFile_.st_uid);
  EXPECT_EQ(kept.st_mode, oldFile_.st_mode);
  EXPECT_EQ(kept.st_nlink, 1u);
  EXPECT_FALSE(fs::exists(host("QVD$$$$$.$$0")));
}

// Either rename refused: the first changes nothing, and after the second
// the first is undone, so that the directory file, the backup and the new
// file are the same files under the same names as before.
TEST_F(LinuxBackup, EitherRenameRefusedLeavesAllThreeAsTheyWere) {
  struct Case {
    const char* call;
    int error;
    ReplacementFailure failure;
  };
  const Case cases[] = {
      {"renameat2", EINVAL, {ReplacementHalf::Backup, {InvalidFunction, InvalidFunction}}},
      {"renameat2", EIO, {ReplacementHalf::Move, {FailOnCritical, GeneralFailure}}},
      {"renameat", ENOSPC, {ReplacementHalf::Backup, {AccessDenied, CannotMakeEntry}}},
      {"renameat", EIO, {ReplacementHalf::Backup, {FailOnCritical, GeneralFailure}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " failing with " + std::to_string(c.error));
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) {
      // The undoing exchange is made.
      if (call.name == "renameat2" && std::string(c.call) == "renameat") return 0;
      return call.name == c.call ? c.error : 0;
    });
    auto replaced = replaceKeeping();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), c.failure);
    expectAllAsTheyWere();
  }
}

// A name the old file may not take is refused before anything changes, by
// the rule that the host also tells: a read-only file, a link, a folder, a
// second name of the directory file or of the new file, another owner's
// file than the directory file's.
TEST_F(LinuxBackup, ABackupNameTheOldFileMayNotTakeIsRefusedWithItsRule) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    // As the replacement tells it; asked without it, the host knows no new
    // file, and tells the rule that comes next.
    RefusalReason reason;
  };
  std::vector<Case> cases = {
      {"read-only", [&] { fs::permissions(host("FILES.BAK"), fs::perms::owner_read); },
       refusal::ReadOnly{}},
      {"a link",
       [&] {
         fs::remove(host("FILES.BAK"));
         fs::create_symlink("victim.txt", host("FILES.BAK"));
       },
       refusal::Link{}},
      {"a folder",
       [&] {
         fs::remove(host("FILES.BAK"));
         fs::create_directory(host("FILES.BAK"));
       },
       refusal::NotAFile{refusal::FileKind::Folder}},
      {"the directory file by a second name",
       [&] {
         fs::remove(host("FILES.BAK"));
         fs::create_hard_link(host("files.dir"), host("FILES.BAK"));
       },
       refusal::SeveralNames{2}},
      {"the new file by a second name",
       [&] {
         fs::remove(host("FILES.BAK"));
         fs::create_hard_link(host("QVD$$$$$.$$0"), host("FILES.BAK"));
       },
       refusal::SeveralNames{2}},
  };
  if (root_user) {
    cases.push_back({"another owner's",
                     [&] { ASSERT_EQ(::chown(host("FILES.BAK").c_str(), 999, 999), 0); },
                     refusal::OtherOwnerThanReplaced{999, 4321}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeHost("victim.txt", "victim");
    c.setUp();
    const struct stat kept = statusOf(host("FILES.BAK"));
    auto why = dos_->wouldRefuseBackup(dosPath("FILES.DIR"), dosPath("FILES.BAK"));
    ASSERT_TRUE(why);
    if (std::string_view(c.name) != "the new file by a second name") {
      EXPECT_EQ(why->reason, c.reason);
    }
    auto replaced = replaceKeeping();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(),
              (ReplacementFailure{ReplacementHalf::Backup, {AccessDenied, AccessDenied}}));
    expectBothAsTheyWere();
    EXPECT_EQ(statusOf(host("FILES.BAK")).st_ino, kept.st_ino);
    EXPECT_EQ(readHost(host("victim.txt")), "victim");
    // The next case starts from the backup of before.
    fs::remove_all(host("FILES.BAK"));
    writeHost("FILES.BAK", "older");
    if (root_user) {
      ASSERT_EQ(::chown(host("FILES.BAK").c_str(), 4321, 4322), 0);
    }
  }
  // With no backup there yet, nothing is refused (asked of services that
  // list the folder anew).
  fs::remove(host("FILES.BAK"));
  EXPECT_EQ(makeLinuxFileServices()->wouldRefuseBackup(dosPath("FILES.DIR"), dosPath("FILES.BAK")),
            std::nullopt);
}

// A written file is synced when it is closed, and a sync that fails is a
// close that fails; a file only read is not synced.
TEST_F(LinuxServicesTest, ClosingAWrittenFileSyncsItAndAFailedSyncFailsTheClose) {
  writeHost("files.dir", "old");
  for (const int error : {0, EIO}) {
    SCOPED_TRACE(error);
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) { return call.name == "fsync" ? error : 0; });
    auto handle = dos_->create(dosPath(error == 0 ? "FIRST.TMP" : "SECOND.TMP"), 0);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(dos_->write(*handle, bytesOf("bytes")));
    auto closed = dos_->close(*handle);
    EXPECT_EQ(namesOf(changesIn(recorder.calls())), (std::vector<std::string>{"write", "fsync"}));
    if (error == 0) {
      EXPECT_TRUE(closed);
    } else {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error(), (DosFailure{FailOnCritical, WriteFault}));
    }
    recorder.clear();
    EXPECT_EQ(readAll(dosPath("FILES.DIR")), "old");
    EXPECT_EQ(changesIn(recorder.calls()).size(), 0u);
  }
}

// Large files are synced while they are written; a sync that fails there
// fails the close too, though the last sync succeeds.
TEST_F(LinuxServicesTest, AFailedSyncWhileWritingFailsTheClose) {
  HostCallRecorder recorder;
  recorder.failWhen([](const RecordedCall& call) { return call.name == "fdatasync" ? EIO : 0; });
  auto handle = dos_->create(dosPath("LARGE.TMP"), 0);
  ASSERT_TRUE(handle);
  const std::string block(512 * 1024, 'x');
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(dos_->write(*handle, bytesOf(block)));
  auto closed = dos_->close(*handle);
  ASSERT_GE(std::ranges::count(namesOf(recorder.calls()), "fdatasync"), 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), (DosFailure{FailOnCritical, WriteFault}));
}

// A whole run on real files: a sync that fails, at the close of the
// temporary file or in the replacement, ends the run with its step's
// message before the directory file is replaced.
TEST_F(LinuxServicesTest, ASyncThatFailsEndsTheRunBeforeTheReplacement) {
  struct Case {
    const char* what;
    int failedSync;  // which sync of a written file fails, from 1; 0: none
    std::string message;
  };
  const Case cases[] = {
      {"none fails", 0, "\b\b\b Done. \r\n \r\n \r\n"},
      {"the sync at the close", 1,
       " Weird Error # 25 at line 450 has occurred... Program Aborted."},
      {"the sync before the rename", 2,
       " Weird Error # 25 at line 460 has occurred... Program Aborted."},
  };
  const std::string old = crlf("FOO.ZIP        12345  01-01-93  A file that is on this board.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(host("QVD$$$$$.$$0"));
    writeHost("files.dir", old);
    writeHost("lists/allfiles.zip", std::string(777, 'z'));
    writeHost("queldar.cfg", crlf("LISTS") + crlf("ALLFILES.ZIP") + crlf(dosPath("FILES.DIR")) +
                                 crlf(" ABC") + crlf("List of all files") + crlf("NONE"));
    auto files = makeLinuxFileServices();
    fake::FakeDos system;
    int syncs = 0;
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) {
      if (call.name != "fsync" || !isRegularFile(call.fd)) return 0;
      return ++syncs == c.failedSync ? EIO : 0;
    });
    const int status = updater::runUpdater({*files, system}, "");
    EXPECT_EQ(status, c.failedSync == 0 ? 0 : 1);
    EXPECT_TRUE(system.console().ends_with(c.message + (c.failedSync ? "\r\n\r\n" : "")))
        << system.console();
    if (c.failedSync == 0) {
      EXPECT_NE(readHost(host("files.dir")), old);
    } else {
      EXPECT_EQ(readHost(host("files.dir")), old);
      EXPECT_TRUE(fs::exists(host("QVD$$$$$.$$0")));
    }
  }
}

// Whole runs against a swap of the directory file: once it has been read
// (at the temporary file's first write), and right after the move. Each is a
// failure at the replacement, told as such, with the old name left as the
// swap left it.
TEST_F(LinuxReplacement, ASwapOfTheDirectoryFileDuringTheRunEndsItAtTheReplacement) {
  const std::string old = crlf("FOO.ZIP         1  01-01-93  Foo, the first file") +
                          crlf("BAR.ZIP         2  01-01-93  Bar, the second file");
  struct Case {
    const char* what;
    const char* swapAt;  // the host call before which the swap is made
    std::string notice;
    std::string outcome;
  };
  const Case cases[] = {
      {"after its read", "write",
       "the directory file 'FILES.DIR' changed during the run: its name now reaches another "
       "file of uid ",
       "; nothing was replaced: run again; the directory file is unchanged; the temporary file "
       "'QVD$$$$$.$$0' is left (exit 1)\n"},
      {"after the move", "fstatat",
       "the directory file 'FILES.DIR' does not hold this run's new file after the move: its "
       "name now reaches another file of uid ",
       ", swapped in at the temporary file's name or put over the new file: check the folder "
       "for another program writing there; the new directory file is not in place (exit 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(host("QVD$$$$$.$$0"), ignored);
    fs::remove(host("files.dir"), ignored);
    writeHost("files.dir", old);
    ASSERT_EQ(::chmod(host("files.dir").c_str(), 0640), 0);
    writeHost("swapped", "theirs");
    // Other rights than the directory file's: no later run's file.
    ASSERT_EQ(::chmod(host("swapped").c_str(), 0600), 0);
    writeHost("lists/allfiles.zip", std::string(777, 'z'));
    writeHost("queldar.cfg", crlf("LISTS") + crlf("ALLFILES.ZIP") + crlf("FILES.DIR") +
                                 crlf(" ABC") + crlf("List of all files") + crlf("NONE"));
    auto files = makeLinuxFileServices();
    fake::FakeDos system;
    bool armed = std::string_view(c.swapAt) == "write", swapped = false;
    HostCallRecorder recorder;
    recorder.failWhen([&](const RecordedCall& call) {
      if (call.name.starts_with("renameat")) armed = true;
      const bool at =
          call.name == c.swapAt &&
          (call.name != "fstatat" || call.paths == std::vector<std::string>{"files.dir"});
      if (armed && at && !swapped) {
        fs::rename(host("swapped"), host("files.dir"));
        swapped = true;
      }
      return 0;
    });
    const int status = updater::runUpdater({*files, system}, "");
    EXPECT_TRUE(swapped);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(system.console().ends_with(" at line 460 has occurred... Program Aborted.\r\n\r\n"))
        << system.console();
    EXPECT_TRUE(system.errorOutput().ends_with(c.notice + std::to_string(::geteuid()) + c.outcome))
        << system.errorOutput();
    EXPECT_EQ(readHost(host("files.dir")), "theirs");
  }
}

}  // namespace
}  // namespace queldar::platform
