/*
 * Walks the text with a single position that each call moves past the delimiter it stopped at, and
 * that becomes npos once the text is used up.
 */
#include "hosting/StringTokenizer.h"

#include <utility>

StringTokenizer::StringTokenizer(const UTF16String& inText, UTF16String inDelimiters, bool inMerge)
    : mText(inText),
      mDelimiters(std::move(inDelimiters)),
      mPosition(inText.empty() ? UTF16String::npos : 0),
      mMerge(inMerge) {}

void StringTokenizer::GetNextToken(UTF16String& outToken) {
  outToken.clear();
  if (mPosition == UTF16String::npos) return;
  size_t end = mText.find_first_of(mDelimiters, mPosition);
  if (end == UTF16String::npos) end = mText.size();
  outToken.assign(mText, mPosition, end - mPosition);
  mPosition = end + 1;
  if (mMerge) {
    // Only a character equal to the whole delimiter text is skipped.
    while (mPosition < mText.size() && mDelimiters.size() == 1 && mText[mPosition] == mDelimiters[0]) ++mPosition;
  }
  // A delimiter at the very end adds no empty token: "a,b," cut at "," gives "a" and "b", then the
  // position is 4, the text's size, and becomes npos.
  if (mPosition >= mText.size()) mPosition = UTF16String::npos;
}
