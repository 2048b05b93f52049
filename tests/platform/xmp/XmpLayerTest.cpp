/*
 * Checks the XMP wrapper layer end to end: metadata objects, packets, file access, document
 * identifiers and dates. The fixture starts the core before the file handlers and stops them in
 * reverse, so its tests run against a live toolkit. A typical test writes through one object, then
 * reads the result back through a fresh object or through exiftool, so a value merely cached by
 * the writer cannot pass. File tests close the written file before another reader opens it. The
 * date tests and the stopped-toolkit test use plain TEST and start nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"

namespace {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using DocOps = TXMPDocOps<std::string>;
using Xmp::Schema;
using Xmp::SchemaURI;

const char* NS(Schema s) { return SchemaURI(s); }

// Keeps the toolkit running for exactly one test. The stopped-toolkit test relies on these starts
// and ends balancing, because the toolkit's state belongs to the process and not to the fixture
// object.
class XmpLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but gtest still calls TearDown, so the two
    // Terminate calls may run after a start that did not succeed.
    ASSERT_TRUE(Meta::Initialize());
    ASSERT_TRUE(Files::Initialize(0));
  }
  void TearDown() override {
    Files::Terminate();
    Meta::Terminate();
  }

  // Turns a throw into a comparable number: the XmpError's ID, or 0 when f returns normally.
  // Exceptions of other types are not caught, so they fail the test instead of passing for an
  // expected code.
  static int32_t ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Xmp::XmpError& e) {
      return e.GetID();
    }
    return 0;
  }

  // gtest builds a new fixture object for each test, so each has its own TempDir. As a member it
  // is destroyed only after TearDown has stopped the toolkit.
  wftest::TempDir mDir{"wf-xmp"};
};

TEST_F(XmpLayer, SchemasComeFromTheToolkitRegistry) {
  EXPECT_STREQ(NS(Schema::kDynamicMedia), "http://ns.adobe.com/xmp/1.0/DynamicMedia/");
  EXPECT_STREQ(NS(Schema::kXMPMM), "http://ns.adobe.com/xap/1.0/mm/");
  EXPECT_STREQ(NS(Schema::kCreatorAtom), "http://ns.adobe.com/creatorAtom/1.0/");
  std::string prefix;
  // Prefixes come back with their trailing colon, and the lookup below takes "bext:" in the same
  // form. An unknown prefix yields false and no exception.
  ASSERT_TRUE(Meta::GetNamespacePrefix(NS(Schema::kDimensions), &prefix));
  EXPECT_EQ(prefix, "stDim:");
  std::string uri;
  EXPECT_TRUE(Meta::GetNamespaceURI("bext:", &uri));
  EXPECT_EQ(uri, NS(Schema::kBWF));
  EXPECT_FALSE(Meta::GetNamespaceURI("wfNoSuchPrefix", &uri));
}

TEST_F(XmpLayer, PropertiesRoundTripThroughAPacket) {
  Meta meta;
  // The ampersand and angle brackets are markup in XML, so this label survives only if serializing
  // escapes them and parsing undoes it.
  meta.SetProperty(NS(Schema::kXMP), "Label", "Take 3 & <more>");
  meta.SetProperty_Bool(NS(Schema::kDynamicMedia), "good", true);
  meta.SetProperty_Int(NS(Schema::kDynamicMedia), "trackNumber", -7);
  // 5000000000 is above 2^32 = 4294967296; cut to 32 bits anywhere on the way it would come back
  // as 705032704.
  meta.SetProperty_Int64(NS(Schema::kBWF), "TimeReference", 5000000000LL);
  // 44100.5 has an exact binary form, so a difference after the round trip would come from the
  // text conversion and not from the literal.
  meta.SetProperty_Float(NS(Schema::kDynamicMedia), "audioSampleRate", 44100.5);
  meta.SetStructField(NS(Schema::kDynamicMedia), "videoFrameSize", NS(Schema::kDimensions), "w", "1920");
  meta.SetLocalizedText(NS(Schema::kDublinCore), "title", "", "x-default", "Caf\xC3\xA9");
  XMP_DateTime shot;
  ASSERT_TRUE(Xmp::ConvertToDate("2011-03-04T10:20:30+02:00", &shot));
  meta.SetProperty_Date(NS(Schema::kDynamicMedia), "shotDate", shot);

  std::string packet;
  meta.SerializeToBuffer(&packet);
  // Parses only the serialized bytes, so nothing below can be answered from the memory of the
  // object that wrote them. It is const, which also holds the getters to being const.
  const Meta back(packet.data(), packet.size());
  std::string text;
  ASSERT_TRUE(back.GetProperty(NS(Schema::kXMP), "Label", &text));
  EXPECT_EQ(text, "Take 3 & <more>");
  bool good = false;
  EXPECT_TRUE(back.GetProperty_Bool(NS(Schema::kDynamicMedia), "good", &good));
  EXPECT_TRUE(good);
  int32_t track = 0;
  EXPECT_TRUE(back.GetProperty_Int(NS(Schema::kDynamicMedia), "trackNumber", &track));
  EXPECT_EQ(track, -7);
  int64_t reference = 0;
  EXPECT_TRUE(back.GetProperty_Int64(NS(Schema::kBWF), "TimeReference", &reference));
  EXPECT_EQ(reference, 5000000000LL);
  double rate = 0;
  EXPECT_TRUE(back.GetProperty_Float(NS(Schema::kDynamicMedia), "audioSampleRate", &rate));
  EXPECT_DOUBLE_EQ(rate, 44100.5);
  EXPECT_TRUE(back.GetStructField(NS(Schema::kDynamicMedia), "videoFrameSize", NS(Schema::kDimensions), "w", &text));
  EXPECT_EQ(text, "1920");
  // The same field is reached by a path that names the registered prefix, so struct fields must be
  // stored under the namespace that stDim stands for.
  EXPECT_TRUE(back.GetProperty(NS(Schema::kDynamicMedia), "videoFrameSize/stDim:w", &text));
  std::string lang;
  EXPECT_TRUE(back.GetLocalizedText(NS(Schema::kDublinCore), "title", "", "x-default", &lang, &text));
  EXPECT_EQ(text, "Caf\xC3\xA9");
  EXPECT_EQ(lang, "x-default");
  XMP_DateTime date;
  ASSERT_TRUE(back.GetProperty_Date(NS(Schema::kDynamicMedia), "shotDate", &date));
  // The zone offset is part of the value: the text must return with +02:00, not converted to the
  // equal instant 08:20:30Z.
  EXPECT_EQ(Xmp::ConvertFromDate(date), "2011-03-04T10:20:30+02:00");

  // Absence is a false return, not an exception. The second check asks for a missing field inside
  // a struct that does exist.
  EXPECT_FALSE(back.GetProperty(NS(Schema::kXMP), "Rating", &text));
  EXPECT_FALSE(back.GetStructField(NS(Schema::kDynamicMedia), "videoFrameSize", NS(Schema::kDimensions), "h", &text));
}

// Each object is changed after it was copied from or to. With shared data, original would read
// "two" and assigned would lose its label when copy deletes its own.
TEST_F(XmpLayer, CopiesAreIndependent) {
  Meta original;
  original.SetProperty(NS(Schema::kXMP), "Label", "one");
  Meta copy(original);
  copy.SetProperty(NS(Schema::kXMP), "Label", "two");
  Meta assigned;
  assigned = copy;
  copy.DeleteProperty(NS(Schema::kXMP), "Label");
  std::string text;
  EXPECT_TRUE(original.GetProperty(NS(Schema::kXMP), "Label", &text));
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(assigned.GetProperty(NS(Schema::kXMP), "Label", &text));
  EXPECT_EQ(text, "two");
  EXPECT_FALSE(copy.DoesPropertyExist(NS(Schema::kXMP), "Label"));
}

TEST_F(XmpLayer, BadInputIsAnErrorWithItsNumber) {
  Meta meta;
  meta.SetProperty(NS(Schema::kXMP), "Label", "kept");
  // The rdf:RDF tag is cut off before it closes, so the parser runs out of input in the middle of
  // an element.
  const std::string garbage = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF";
  EXPECT_EQ(ErrorOf([&] { meta.ParseFromBuffer(garbage.data(), garbage.size()); }), Xmp::kXmpErr_BadXML);
  EXPECT_TRUE(meta.DoesPropertyExist(NS(Schema::kXMP), "Label")) << "a failed parse changed the object";
  // Here the constructor itself parses, so the error has to come out of it and no object is made.
  EXPECT_EQ(ErrorOf([&] { Meta bad("\x01\x02\x03", 3); }), Xmp::kXmpErr_BadXML);

  // Storing accepts free text; the value is first judged as a date by the typed getter. The null
  // result pointer must not keep the conversion from being tried and refused.
  meta.SetProperty(NS(Schema::kDynamicMedia), "shotDate", "not a date");
  EXPECT_EQ(ErrorOf([&] { meta.GetProperty_Date(NS(Schema::kDynamicMedia), "shotDate", nullptr); }),
            Xmp::kXmpErr_BadValue);
  EXPECT_EQ(ErrorOf([&] { meta.SetProperty("http://ns.wrenfold.test/never-registered/", "x", "1"); }),
            Xmp::kXmpErr_BadSchema);
  // The outer namespace is registered and only the field's is not, so both have to be looked up.
  EXPECT_EQ(ErrorOf([&] {
              meta.SetStructField(NS(Schema::kDynamicMedia), "videoFrameSize", "http://ns.wrenfold.test/none/", "w", "1");
            }),
            Xmp::kXmpErr_BadSchema);
  EXPECT_EQ(ErrorOf([&] { meta.SetProperty(NS(Schema::kXMP), nullptr, "1"); }), Xmp::kXmpErr_BadParam);
  XMP_DateTime hundredHours;
  // Filling the record by hand goes around the text parser, so the range check on the writing side
  // has to refuse the hour.
  hundredHours.year = 2020, hundredHours.month = 1, hundredHours.day = 1, hundredHours.hour = 100;
  EXPECT_EQ(ErrorOf([&] { meta.SetProperty_Date(NS(Schema::kXMP), "CreateDate", hundredHours); }),
            Xmp::kXmpErr_BadValue);
}

// exempi keeps its last error per thread: a failing thread never turns another thread's success into
// a failure.
TEST_F(XmpLayer, ErrorsStayOnTheirThread) {
  // Counts outcomes that do not fit the thread's role. Both threads may add to it, hence the
  // atomic.
  std::atomic<int> wrong{0};
  // With fail set, each round must throw; without it, no round may. The 300 rounds give the two
  // threads many chances to overlap, so an error shared between them would show up as a throw on
  // the good thread.
  auto work = [&](bool fail) {
    for (int i = 0; i < 300; ++i) {
      try {
        if (fail) {
          Meta bad("<broken", 7);
          // Reached only if the constructor accepted the broken text.
          ++wrong;
        } else {
          Meta good;
          good.SetProperty(NS(Schema::kXMP), "Label", "x");
          if (!good.DoesPropertyExist(NS(Schema::kXMP), "Label")) ++wrong;
        }
      } catch (const Xmp::XmpError&) {
        if (!fail) ++wrong;
      }
    }
  };
  std::thread a(work, true), b(work, false);
  // Both joins must come before the count is read, and before wrong and work, which the threads
  // use, go out of scope.
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Has its own suite name because gtest does not allow TEST and TEST_F to share one. Without the
// fixture nothing starts the toolkit, so both making an object and calling a static file function
// must throw.
TEST(XmpLayerStopped, UseWithoutAStartedToolkitThrows) {
  try {
    Meta meta;
    ADD_FAILURE() << "made an XMP object with the toolkit stopped";
  } catch (const Xmp::XmpError& e) {
    EXPECT_EQ(e.GetID(), Xmp::kXmpErr_Unavailable);
  }
  EXPECT_THROW(Files::CheckFileFormat("/tmp"), Xmp::XmpError);
}

TEST(XmpDates, TextForms) {
  struct Case {
    const char* text;
    bool valid;
    const char* printed;  // of the parsed record; null: same as text
    bool hasTime;
    bool hasZone;
  };
  // Beyond plain round trips, the table holds that missing seconds print as ":00", that "+00:00"
  // prints as "Z" and that the fraction ".25" is kept. February 29 passes in 2012, a leap year,
  // and fails in 2011. Hour 24, month 13, a one-digit offset, a space in place of the "T" and
  // empty text are refused.
  const Case cases[] = {
      {"2011", true, "2011-01-01", false, false},  // printing a partial date fills month and day
      {"2011-03-04", true, nullptr, false, false},
      {"2011-03-04T10:20", true, "2011-03-04T10:20:00", true, false},
      {"2011-03-04T10:20:30Z", true, nullptr, true, true},
      {"2011-03-04T10:20:30.25-05:30", true, nullptr, true, true},
      {"2011-03-04T10:20:30+00:00", true, "2011-03-04T10:20:30Z", true, true},
      {"2012-02-29", true, nullptr, false, false},
      {"2011-02-29", false, nullptr, false, false},
      {"2011-03-04T100:00:00Z", false, nullptr, false, false},
      {"2011-03-04T24:00:00", false, nullptr, false, false},
      {"2011-13-01", false, nullptr, false, false},
      {"2011-03-04T10:20:30+2", false, nullptr, false, false},
      {"2011-03-04 10:20", false, nullptr, false, false},
      {"", false, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XMP_DateTime d;
    // A marker for the refused cases: no valid text in the table has year 1, so finding it again
    // shows that the record was left alone.
    d.year = 1;
    ASSERT_EQ(Xmp::ConvertToDate(c.text, &d), c.valid);
    if (!c.valid) {
      EXPECT_EQ(d.year, 1) << "a refused text changed the record";
      continue;
    }
    EXPECT_TRUE(d.hasDate);
    EXPECT_EQ(d.hasTime, c.hasTime);
    EXPECT_EQ(d.hasTimeZone, c.hasZone);
    // The test sets month and day itself for the year-only text, so the expected "2011-01-01"
    // rests on these values.
    if (std::strcmp(c.text, "2011") == 0) {
      d.month = d.day = 1;
    }
    EXPECT_EQ(Xmp::ConvertFromDate(d), c.printed ? c.printed : c.text);
  }
}

TEST(XmpDates, CompareAsInstants) {
  // Uses EXPECT because gtest's fatal ASSERT macros work only in functions that return void.
  auto parse = [](const char* t) {
    XMP_DateTime d;
    EXPECT_TRUE(Xmp::ConvertToDate(t, &d)) << t;
    return d;
  };
  // Noon at +02:00 is 10:00 UTC, so the two are equal although their clock fields differ.
  EXPECT_EQ(Xmp::CompareDateTime(parse("2011-03-04T12:00:00+02:00"), parse("2011-03-04T10:00:00Z")), 0);
  // 23:30 at -01:00 is 00:30 UTC on March 5, half an hour before the other date.
  EXPECT_LT(Xmp::CompareDateTime(parse("2011-03-04T23:30:00-01:00"), parse("2011-03-05T01:00:00Z")), 0);
  EXPECT_GT(Xmp::CompareDateTime(parse("2011-03-04T10:00:00.5Z"), parse("2011-03-04T10:00:00Z")), 0);
  const XMP_DateTime now = Xmp::CurrentDateTime();
  EXPECT_TRUE(now.hasDate && now.hasTime && now.hasTimeZone);
  EXPECT_GT(Xmp::CompareDateTime(now, parse("2020-01-01T00:00:00Z")), 0);
  // Printing and parsing again must lose nothing that the comparison sees, including a fraction of
  // a second if the clock gave one.
  EXPECT_EQ(Xmp::CompareDateTime(parse(Xmp::ConvertFromDate(now).c_str()), now), 0);
}

// One row of the exiftool comparison: the file to make, how to make it, and the format code that
// detection must report.
struct MediaCase {
  const char* name;
  bool (*make)(const std::string&);
  uint32_t format;
  bool exifToolWrites;  // exiftool reads WAV but does not write it
};

// These wrappers have exactly the signature that MediaCase::make points to.
bool MakePng(const std::string& p) { return wftest::WritePng(p); }
bool MakeWav(const std::string& p) { return wftest::WriteWav(p); }

// What the layer writes into a real file exiftool reads, and what exiftool writes the layer reads.
TEST_F(XmpLayer, FilesAgreeWithExifTool) {
  const MediaCase cases[] = {{"clip.png", &MakePng, 0x504E4720, true}, {"clip.wav", &MakeWav, 0x57415620, false}};
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = mDir.Native(c.name);
    ASSERT_TRUE(c.make(path));
    // The format is asked for twice, here from the path alone and below from the opened file, and
    // both answers must match the table.
    EXPECT_EQ(Files::CheckFileFormat(path.c_str()), c.format);

    Files file;
    // kXMP_UnknownFile names no format, so choosing the handler is left to the toolkit.
    ASSERT_TRUE(file.OpenFile(path.c_str(), kXMP_UnknownFile,
                              kXMPFiles_OpenForUpdate | kXMPFiles_OpenUseSmartHandler | kXMPFiles_OpenLimitedScanning));
    uint32_t format = 0, flags = 0;
    ASSERT_TRUE(file.GetFileInfo(nullptr, nullptr, &format, &flags));
    EXPECT_EQ(format, c.format);
    // Masks out the two capability bits and compares with both of them, so one bit alone is not
    // enough.
    EXPECT_EQ(flags & (kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand), kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand);
    Meta meta;
    EXPECT_FALSE(file.GetXMP(&meta)) << "a new file has no XMP";
    meta.SetProperty(NS(Schema::kXMP), "Label", "from the layer");
    EXPECT_TRUE(file.CanPutXMP(meta));
    file.PutXMP(meta);
    // The close must come before exiftool looks at the file, since the update is finished there.
    // Safe update is requested only where the handler's flags offer it.
    file.CloseFile(flags & kXMPFiles_AllowsSafeUpdate ? kXMPFiles_UpdateSafely : kXMPFiles_NoOptions);
    EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmp:Label"), "from the layer");

    if (!c.exifToolWrites) continue;
    // Now the other direction: exiftool changes the file while the layer has it closed, and a new
    // Files object must see the new label.
    ASSERT_TRUE(wftest::ExifToolWrite(path, "XMP-xmp:Label=from exiftool"));
    Files reread;
    ASSERT_TRUE(reread.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler));
    Meta back;
    ASSERT_TRUE(reread.GetXMP(&back));
    std::string label;
    EXPECT_TRUE(back.GetProperty(NS(Schema::kXMP), "Label", &label));
    EXPECT_EQ(label, "from exiftool");
  }
  // Adding XMP rewrites a file that also holds audio. The sample count must still be 4800
  // afterwards; the sample values are not compared.
  EXPECT_EQ(wftest::ReadWavSamples(mDir.Native("clip.wav")).size(), 4800u) << "the audio did not survive";
}

// What a write in place relies on: the packet as the file holds it (with its place where the handler
// knows it), and a packet serialized to an exact length or not at all.
TEST_F(XmpLayer, PacketsAsTheFileHoldsThemAndToAnExactLength) {
  const std::string path = mDir.Native("clip.wav");
  ASSERT_TRUE(MakeWav(path));
  {
    // The writer lives in its own block, so it is closed and destroyed before the same path is
    // opened for reading.
    Files file;
    ASSERT_TRUE(file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForUpdate | kXMPFiles_OpenUseSmartHandler));
    Meta meta;
    meta.SetProperty(NS(Schema::kXMP), "Label", "held");
    file.PutXMP(meta);
    file.CloseFile();
  }
  Files file;
  ASSERT_TRUE(file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler));
  std::string raw;
  XMP_PacketInfo info;
  // Passing null for the metadata object asks for the raw packet and its description only. The
  // later call does the reverse and asks for the parsed form only.
  ASSERT_TRUE(file.GetXMP(nullptr, &raw, &info));
  // rfind with position 0 tests only the start of the string, so this is a "starts with" check.
  EXPECT_EQ(raw.rfind("<?xpacket begin=", 0), 0u);
  EXPECT_TRUE(info.hasWrapper);
  EXPECT_EQ(info.charForm, 0);
  EXPECT_EQ(info.length, static_cast<int32_t>(raw.size()));
  EXPECT_GT(info.padSize, 1000) << "the handler leaves room for edits";
  // Finding raw inside the file's bytes rules out a packet that was serialized anew for the
  // caller.
  EXPECT_NE(mDir.ReadText("clip.wav").find(raw), std::string::npos) << "the bytes are the file's";
  Meta parsed;
  ASSERT_TRUE(file.GetXMP(&parsed, nullptr, nullptr));
  std::string label;
  EXPECT_TRUE(parsed.GetProperty(NS(Schema::kXMP), "Label", &label));
  EXPECT_EQ(label, "held");

  parsed.SetProperty(NS(Schema::kXMP), "Label", "a longer label, absorbed by the padding");
  std::string exact;
  // The new label is 35 bytes longer than "held", far less than the padding of over 1000 bytes, so
  // the padding shrinks by the growth and the packet keeps its size. It could then overwrite the
  // old one without moving other data.
  parsed.SerializeToBuffer(&exact, kXMP_ExactPacketLength, static_cast<uint32_t>(raw.size()));
  EXPECT_EQ(exact.size(), raw.size());
  EXPECT_EQ(Meta(exact.data(), exact.size()).GetProperty(NS(Schema::kXMP), "Label", &label), true);
  EXPECT_EQ(label, "a longer label, absorbed by the padding");
  // A label as long as the whole packet leaves no room for the wrapper and markup around it. The
  // exact length cannot be met, and the call must throw instead of returning a longer packet.
  parsed.SetProperty(NS(Schema::kXMP), "Label", std::string(raw.size(), 'x').c_str());
  EXPECT_THROW(parsed.SerializeToBuffer(&exact, kXMP_ExactPacketLength, static_cast<uint32_t>(raw.size())),
               Xmp::XmpError);
}

// For a format flagged as using a sidecar, the metadata lands in a separate file whose name
// replaces the extension: movie.mpg gives movie.xmp, not movie.mpg.xmp.
TEST_F(XmpLayer, SidecarFormatWritesBesideTheFile) {
  const std::string path = mDir.Native("movie.mpg");
  ASSERT_TRUE(wftest::WriteMpeg(path));
  const uint32_t format = Files::CheckFileFormat(path.c_str());
  uint32_t flags = 0;
  ASSERT_TRUE(Files::GetFormatInfo(format, &flags));
  EXPECT_TRUE(flags & kXMPFiles_UsesSidecarXMP);
  Files file;
  ASSERT_TRUE(file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForUpdate | kXMPFiles_OpenUseSmartHandler));
  Meta meta;
  meta.SetProperty(NS(Schema::kXMP), "Label", "side");
  file.PutXMP(meta);
  file.CloseFile();
  EXPECT_EQ(wftest::ExifToolTag(mDir.Native("movie.xmp"), "XMP-xmp:Label"), "side");
}

TEST_F(XmpLayer, FilesWithoutAHandlerDoNotOpen) {
  mDir.WriteText("notes.txt", "plain text");
  // Three ways to have no handler: text content, a path that does not exist, and the directory
  // itself. Each must give a plain false, since an exception would end the test.
  const std::string cases[] = {mDir.Native("notes.txt"), mDir.Native("missing.png"), mDir.Native()};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Files::CheckFileFormat(path.c_str()), kXMP_UnknownFile);
    Files file;
    EXPECT_FALSE(file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler));
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_FALSE(Files::GetFormatInfo(kXMP_UnknownFile, nullptr));
}

// Builds on XmpLayer, so the toolkit is already running when a test makes its Meta and DocOps.
class XmpDocOps : public XmpLayer {
 protected:
  static XMP_DateTime Date(const char* text) {
    XMP_DateTime d;
    EXPECT_TRUE(Xmp::ConvertToDate(text, &d)) << text;
    return d;
  }
};

TEST_F(XmpDocOps, IdentifiersAreMadeOnceAndKept) {
  Meta meta;
  DocOps ops;
  // ops works on the caller's object: its effects are read straight from meta below. Declaring
  // meta first makes it outlive ops.
  ops.OpenXMP(&meta, "");
  ops.EnsureIDsExist();
  std::string documentID, original, instance;
  ASSERT_TRUE(meta.GetProperty(NS(Schema::kXMPMM), "DocumentID", &documentID));
  EXPECT_EQ(documentID.rfind("xmp.did:", 0), 0u) << documentID;
  // A document with no history is its own original, so both identifiers start out equal.
  ASSERT_TRUE(meta.GetProperty(NS(Schema::kXMPMM), "OriginalDocumentID", &original));
  EXPECT_EQ(original, documentID);
  ASSERT_TRUE(meta.GetProperty(NS(Schema::kXMPMM), "InstanceID", &instance));
  EXPECT_EQ(instance.rfind("xmp.iid:", 0), 0u) << instance;
  // A second call finds the identifiers present and must keep them; a new DocumentID would make it
  // a different document.
  ops.EnsureIDsExist();
  std::string again;
  meta.GetProperty(NS(Schema::kXMPMM), "DocumentID", &again);
  EXPECT_EQ(again, documentID);
  EXPECT_FALSE(ops.IsDirty()) << "making identifiers is no change of a part";
}

TEST_F(XmpDocOps, SavesRecordWhichPartsChanged) {
  // Must be set before the first save, which copies it into the history entry as softwareAgent. It
  // is static, so the test clears it again at its end.
  DocOps::SetAppName("Wrenfold Test 1.0");
  Meta meta;
  DocOps ops;
  ops.OpenXMP(&meta, "");
  // Starts non-empty to show that a failed lookup also clears the result.
  std::string id = "unchanged";
  EXPECT_FALSE(ops.GetPartChangeID("/content", &id));
  EXPECT_EQ(id, "");

  ops.NoteChange("/metadata");
  ops.NoteChange("/content");
  EXPECT_TRUE(ops.IsDirty());
  // Saving ends the dirty state and gives both noted parts the InstanceID of this save, which is
  // why the two part IDs equal it below.
  ops.PrepareForSave("audio/wav");
  EXPECT_FALSE(ops.IsDirty());
  std::string content, metadata, instance;
  ASSERT_TRUE(ops.GetPartChangeID("/content", &content));
  ASSERT_TRUE(ops.GetPartChangeID("/metadata", &metadata));
  meta.GetProperty(NS(Schema::kXMPMM), "InstanceID", &instance);
  EXPECT_EQ(content, instance);
  EXPECT_EQ(metadata, instance);
  std::string agent, format;
  // XMP array indexes start at 1, so this is the first save's entry.
  EXPECT_TRUE(meta.GetStructField(NS(Schema::kXMPMM), "History[1]", NS(Schema::kResourceEvent), "softwareAgent", &agent));
  EXPECT_EQ(agent, "Wrenfold Test 1.0");
  EXPECT_TRUE(meta.GetProperty(NS(Schema::kDublinCore), "format", &format));
  EXPECT_EQ(format, "audio/wav");
  EXPECT_TRUE(meta.DoesPropertyExist(NS(Schema::kXMP), "MetadataDate"));

  // A later metadata-only save moves the metadata ID and keeps the content ID; a child of a part
  // changes the part, and "/" changes every part.
  ops.NoteChange("/metadata");
  ops.PrepareForSave("");
  std::string content2, metadata2, audio;
  ops.GetPartChangeID("/content", &content2);
  ops.GetPartChangeID("/metadata", &metadata2);
  EXPECT_EQ(content2, content);
  EXPECT_NE(metadata2, metadata);
  // Only the child is noted, yet the parent's ID must move too, and asking for the child gives the
  // same ID as the parent.
  ops.NoteChange("/content/audio");
  ops.PrepareForSave("");
  ops.GetPartChangeID("/content", &content2);
  ops.GetPartChangeID("/content/audio", &audio);
  EXPECT_NE(content2, content);
  EXPECT_EQ(audio, content2);
  // Part names must begin with a slash.
  EXPECT_THROW(ops.NoteChange("content"), Xmp::XmpError);
  // One entry for each of the three saves; the refused change adds none.
  EXPECT_EQ(meta.CountArrayItems(NS(Schema::kXMPMM), "History"), 3);
  DocOps::SetAppName(nullptr);
}

// A file changed after its XMP's metadata date was changed by a program that left the XMP alone.
TEST_F(XmpDocOps, FileDateLaterThanTheMetadataDateIsDirty) {
  Meta meta;
  meta.SetProperty(NS(Schema::kXMP), "MetadataDate", "2020-05-01T12:00:00Z");
  struct Case {
    const char* fileDate;  // null: none given
    bool dirty;
  };
  // The third date shows a later clock time but is 11:00 UTC, an hour before the metadata date, so
  // comparing the texts would wrongly call it dirty. The last is later by one second, and that is
  // enough.
  const Case cases[] = {{nullptr, false},
                        {"2020-05-01T11:00:00Z", false},
                        {"2020-05-01T13:00:00+02:00", false},
                        {"2020-05-01T12:00:01Z", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileDate ? c.fileDate : "none");
    // A new DocOps for each date, so a dirty state from one case cannot carry over to the next.
    DocOps ops;
    XMP_DateTime date;
    if (c.fileDate) date = Date(c.fileDate);
    ops.OpenXMP(&meta, "", "/media/x.wav", c.fileDate ? &date : nullptr);
    EXPECT_EQ(ops.IsDirty(), c.dirty);
  }
  // With no metadata date there is nothing to compare against, so a given file date alone makes
  // the document dirty. The file path may be null here.
  Meta bare;
  DocOps ops;
  const XMP_DateTime date = Date("2020-05-01T11:00:00Z");
  ops.OpenXMP(&bare, "", nullptr, &date);
  EXPECT_TRUE(ops.IsDirty()) << "XMP without a metadata date cannot vouch for the file";
}

}  // namespace
