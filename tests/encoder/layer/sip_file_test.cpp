/*
 * Round-trips two small text files through SipFile: a list of picture numbers that is read, and
 * per-picture bit counts that are written. Each test removes the file it made.
 */
#include "encoder/layer/sip_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace h264 {
namespace {

std::string temporaryName(const char* tag) {
  return ::testing::TempDir() + "sip_file_test_" + tag;
}

TEST(SipFileTest, ListedPicturesButNeverPictureZero) {
  const std::string name = temporaryName("list");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // readSipFile() opens it.
  std::ofstream(name) << "0 8\n16 x 24";
  SipFile sip;
  sip.readSipFile(name);
  EXPECT_FALSE(sip.isSipPicture(0));
  EXPECT_TRUE(sip.isSipPicture(8));
  EXPECT_TRUE(sip.isSipPicture(16));
  EXPECT_FALSE(sip.isSipPicture(24));  // after the first item that is no number
  EXPECT_FALSE(sip.isSipPicture(4));
  std::remove(name.c_str());

  // Reading a missing file also drops the 8 and 16 from the earlier read.
  sip.readSipFile(temporaryName("missing"));
  EXPECT_TRUE(sip.getPocs().empty());
}

TEST(SipFileTest, AnalysisWritesNonZeroCountsInPocOrder) {
  SipFile sip;
  sip.resetPictureBits(4);
  sip.recordPictureBits(2, 50);
  sip.recordPictureBits(0, 10);
  sip.recordPictureBits(2, 70);  // a later slice of the same picture
  sip.recordPictureBits(9, 5);   // outside the sequence
  const std::string name = temporaryName("analysis");
  sip.writeAnalysisFile(name);
  std::stringstream text;
  text << std::ifstream(name).rdbuf();
  // Picture 2 yields 70, not the sum 120; pictures 1 and 3 have no bits and leave no entry.
  EXPECT_EQ(text.str(), "10 70 ");
  std::remove(name.c_str());
}

}  // namespace
}  // namespace h264
