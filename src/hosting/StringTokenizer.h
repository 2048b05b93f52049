#pragma once
// Cuts a text into tokens at any character of a delimiter set.
#include "zepcore/Strings.h"

class StringTokenizer {
 public:
  // The text is referenced, not copied: it must outlive the tokenizer. With merging, a run of the
  // delimiter (when the set is one character) counts as one.
  StringTokenizer(const UTF16String& inText, UTF16String inDelimiters, bool inMerge);

  // The next token; an empty token when the text is exhausted. Without merging, consecutive
  // delimiters give empty tokens.
  void GetNextToken(UTF16String& outToken);
  // Whether GetNextToken has anything left to hand out.
  bool HasMoreTokens() const { return mPosition != UTF16String::npos; }

 private:
  const UTF16String& mText;
  UTF16String mDelimiters;
  size_t mPosition;  // npos when exhausted
  bool mMerge;
};
