/* A plug-in side of the pixel-buffer calls: it links the plug-in runtime only. */
#include <wrenfold/plugin/WrenfoldImporter.h>

/* Decodes a "frame": a buffer of the given size whose pixel (x, y) has the bytes x, y, seed, 255. */
WF_PLUGIN_API int32_t TestPluginDecode(int32_t inWidth, int32_t inHeight, uint8_t inSeed, KPix** outPix) {
  int32_t err = kpixNew(inWidth, inHeight, kKsPixelFormat_BGRA_4444_8u, outPix);
  if (err != kKsPixErr_None) return err;
  ksPixRect bounds;
  kpixGetBounds(*outPix, &bounds);
  if (kpixGetPixelFormat(*outPix) != kKsPixelFormat_BGRA_4444_8u || bounds.mRight != inWidth) return -100;
  kpixLockPixels(*outPix);
  char* pixels = kpixGetPixels(*outPix);
  const int32_t rowbytes = kpixGetRowbytes(*outPix);
  for (int32_t y = 0; y < bounds.mBottom; ++y) {
    uint8_t* row = (uint8_t*)(pixels + (ptrdiff_t)y * rowbytes);
    for (int32_t x = 0; x < bounds.mRight; ++x) {
      row[4 * x + 0] = (uint8_t)x;
      row[4 * x + 1] = (uint8_t)y;
      row[4 * x + 2] = inSeed;
      row[4 * x + 3] = 255;
    }
  }
  return kpixUnlockPixels(*outPix);
}
