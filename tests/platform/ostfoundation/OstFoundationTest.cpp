/*
 * Checks that a function pointer registered with the foundation library is handed back unchanged,
 * works when called through, and can be cleared again. The registration is not tied to the test
 * that made it, so the test expects null at the start and puts null back at the end.
 */
#include <gtest/gtest.h>

#include "ostfoundation/OstFoundation.h"

namespace {

using zepcore::utility::Guid;
namespace Foundation = Ost::OstFoundation;

int32_t FakeIDs(const UTF16String& path, bool flag, Guid& outDocumentID, Guid& outContentStateID) {
  // With its top bit set this value turns negative as int32_t, and both output IDs stay untouched.
  if (path.empty()) return static_cast<int32_t>(0xA00F0003u);
  outDocumentID = Guid(std::string_view("{00000000-0000-0000-0000-000000000001}"));
  // The flag decides the last digit, so the test can see that true arrived through the pointer.
  outContentStateID = Guid(std::string_view(flag ? "{00000000-0000-0000-0000-000000000003}"
                                                 : "{00000000-0000-0000-0000-000000000002}"));
  return 0;
}

TEST(OstFoundation, DocumentIDFunctionIsStoredAndCalledThrough) {
  EXPECT_EQ(Foundation::GetRegisteredGetDocumentIDAndContentStateFromPathFunction(), nullptr);
  Foundation::RegisterGetDocumentIDAndContentStateFromPathFunction(&FakeIDs);
  auto function = Foundation::GetRegisteredGetDocumentIDAndContentStateFromPathFunction();
  ASSERT_EQ(function, &FakeIDs);

  Guid documentID;
  Guid contentStateID;
  EXPECT_EQ(function(u"/media/a.wav", true, documentID, contentStateID), 0);
  EXPECT_EQ(documentID.AsString(), "{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(contentStateID.AsString(), "{00000000-0000-0000-0000-000000000003}");

  Foundation::RegisterGetDocumentIDAndContentStateFromPathFunction(nullptr);
  EXPECT_EQ(Foundation::GetRegisteredGetDocumentIDAndContentStateFromPathFunction(), nullptr);
}

}  // namespace
