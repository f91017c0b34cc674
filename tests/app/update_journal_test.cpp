#include "update_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "varn_results.h"

namespace varn {
namespace {

// A claimed record is live for everyone else: the finders pass it over and a
// second claim is refused. Letting go makes it an ordinary record again and
// leaves no lock file behind; a lock file a crashed program left holds
// nothing.
TEST(UpdateJournal, AClaimedRecordIsLeftToItsRun) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "varn_journal_claim_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  UpdateRecord record;
  record.path = (folder / "FieldHarbor SN-1.update.txt").string();
  record.port = "COM5";
  record.typeCode = "FH";
  record.typeName = "FieldHarbor";
  record.identity = "SN-1";
  record.copyPath = (folder / "FieldHarbor SN-1.settings.txt").string();
  std::ofstream(record.copyPath) << "settings";

  UpdateClaim claim;
  ASSERT_EQ(UJClaim(claim, record.path), kResultOk);
  ASSERT_EQ(UJWrite(record, UpdateStep::kFlashProgrammed), kResultOk);
  std::vector<UpdateRecord> records = UJList(folder.string());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].live);
  EXPECT_TRUE(UJCandidatesForPort(records, "COM5", "FH").empty());
  EXPECT_NE(UJFindInstrument(records, "FH", "SN-1"), nullptr);
  UpdateClaim second;
  EXPECT_EQ(UJClaim(second, record.path), kErrInUse);
  EXPECT_TRUE(second.path.empty());

  UJRelease(claim);
  EXPECT_FALSE(std::filesystem::exists(UJClaimPath(record.path)));
  records = UJList(folder.string());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].live);
  EXPECT_EQ(UJCandidatesForPort(records, "COM9", "FH").size(), 1u);

  std::ofstream(UJClaimPath(record.path)) << "";
  EXPECT_FALSE(UJLive(record.path));
  EXPECT_EQ(UJClaim(second, record.path), kResultOk);
  UJRelease(second);
  std::filesystem::remove_all(folder);
}

// A record names its copy by a full path: the copy is taken from the
// record's own folder (the folder may have moved), and a record that names
// anything but a settings copy is passed over, so no run restores from or
// deletes a file it names elsewhere.
TEST(UpdateJournal, ACopyIsOnlyEverTakenFromTheRecordsFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "varn_journal_copy_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "FieldHarbor SN-1.settings.txt") << "settings";
  std::ofstream(folder / "notes.txt") << "not a copy";
  struct Case {
    const char* identity;
    std::filesystem::path copy;  // as the record names it
  };
  const Case cases[] = {
      {"SN-1", std::filesystem::path("old folder") / "FieldHarbor SN-1.settings.txt"},
      {"SN-2", folder / "notes.txt"},
  };
  for (const Case& c : cases) {
    UpdateRecord record;
    record.path = (folder / ("FieldHarbor " + std::string(c.identity) + ".update.txt")).string();
    record.port = "COM5";
    record.typeCode = "FH";
    record.identity = c.identity;
    record.copyPath = c.copy.string();
    ASSERT_EQ(UJWrite(record, UpdateStep::kFlashProgrammed), kResultOk);
  }
  const std::vector<UpdateRecord> records = UJList(folder.string());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity, "SN-1");
  EXPECT_EQ(records[0].copyPath, (folder / "FieldHarbor SN-1.settings.txt").string());
  EXPECT_TRUE(records[0].copyExists);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace varn
