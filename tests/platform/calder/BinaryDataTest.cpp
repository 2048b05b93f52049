/*
 * Checks that a byte container copies what it is given, shares that storage between its own
 * copies, compares by content and treats null input as empty.
 */
#include <gtest/gtest.h>

#include "calder/BinaryData.h"
#include "kiln/Exceptions.h"
#include "zepcore/Contract.h"

namespace {

TEST(BinaryData, CopiesItsBytesAndSharesThemBetweenCopies) {
  uint8_t bytes[] = {1, 2, 3};
  const CL::BinaryData data(bytes, sizeof bytes);
  // Changing the source after construction makes the check for 1 below prove that the bytes were
  // copied.
  bytes[0] = 9;
  ASSERT_EQ(data.GetSize(), 3u);
  EXPECT_EQ(static_cast<const uint8_t*>(data.GetData())[0], 1);
  const CL::BinaryData copy = data;
  EXPECT_EQ(copy.GetData(), data.GetData());
}

TEST(BinaryData, EqualityIsByBytes) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {1, 2, 4};
  EXPECT_EQ(CL::BinaryData(a, 3), CL::BinaryData(a, 3));
  EXPECT_FALSE(CL::BinaryData(a, 3) == CL::BinaryData(b, 3));
  EXPECT_FALSE(CL::BinaryData(a, 3) == CL::BinaryData(a, 2));
  // A null pointer overrides the size passed with it, so 5 counts as 0 here.
  EXPECT_EQ(CL::BinaryData(), CL::BinaryData(nullptr, 5));
  EXPECT_FALSE(CL::BinaryData() == CL::BinaryData(a, 1));
}

TEST(BinaryData, NullDataIsEmptyAndDataWithoutSizeViolatesTheContract) {
  const CL::BinaryData empty(nullptr, 7);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetSize(), 0u);

  // The sink must exist before the violation so that its report is recorded.
  zepcore::contract::ScopedRecordingSink sink;
  const uint8_t a[] = {1};
  EXPECT_THROW(CL::BinaryData(a, 0), Kiln::Exception);
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.Reports()[0].mCondition, "(inData == NULL) || (inSize > 0)");
}

}  // namespace
