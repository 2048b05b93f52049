#pragma once
// Small real media files for tests (a PNG through libpng, a WAV through libsndfile, an MPEG program
// stream header), and exiftool as a second reader of their XMP.
#include <png.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace wftest {

// A grey RGB image; false when libpng failed.
inline bool WritePng(const std::string& path, int width = 4, int height = 4) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3, 0x80);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

// 16-bit mono PCM at 48 kHz with a ramp, so that the audio bytes can be checked after XMP writes.
inline bool WriteWav(const std::string& path, sf_count_t frames = 4800) {
  SF_INFO format{};
  format.samplerate = 48000;
  format.channels = 1;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &format);
  if (!sound) return false;
  std::vector<short> samples(static_cast<size_t>(frames));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 7);
  const bool ok = sf_writef_short(sound, samples.data(), frames) == frames;
  return sf_close(sound) == 0 && ok;
}

// The samples of a 16-bit WAV; empty when it does not open.
inline std::vector<short> ReadWavSamples(const std::string& path) {
  SF_INFO format{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &format);
  if (!sound) return {};
  std::vector<short> samples(static_cast<size_t>(format.frames * format.channels));
  sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  return samples;
}

// One MPEG-1 pack header: the XMP handlers know the format by it and keep its XMP in a side-car.
inline bool WriteMpeg(const std::string& path) {
  static const unsigned char kPack[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(kPack, 1, sizeof kPack, file) == sizeof kPack;
  return std::fclose(file) == 0 && ok;
}

inline std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// The value of one tag of `exiftool -X` (e.g. "XMP-xmp:Label"); "<absent>" when exiftool shows none.
inline std::string ExifToolTag(const std::string& path, const std::string& tag) {
  const std::string xml = RunCommand("exiftool -X '" + path + "' 2>/dev/null");
  const std::string open = "<" + tag + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return "<absent>";
  const size_t end = xml.find("</" + tag + ">", start);
  return end == std::string::npos ? "<absent>" : xml.substr(start + open.size(), end - start - open.size());
}

// exiftool writes one tag in place; true when it reports the file updated.
inline bool ExifToolWrite(const std::string& path, const std::string& assignment) {
  const std::string out = RunCommand("exiftool -q -overwrite_original '-" + assignment + "' '" + path + "' 2>&1; echo rc=$?");
  return out.find("rc=0") != std::string::npos;
}

}  // namespace wftest
