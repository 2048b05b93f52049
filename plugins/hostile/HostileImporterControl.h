/*
 * Control interface of the hostile importer plug-in (hostile.so): an importer written from the SDK
 * header and the plug-in runtime alone that answers the way a careless or broken plug-in does. Tests
 * reach these functions with dlsym on the library the host loaded (dlopen of the same path with
 * RTLD_NOLOAD, see tests/support/LoadedPlugin.h). Load the library first (for instance through the
 * plug-in record, Ost::PluginImpl::Create(path)->Load()), set the behaviour, then let the host scan
 * or call it; the host's dlopen of the same file finds the same library and its settings.
 *
 * The library is built into a folder of its own (WRENFOLD_HOSTILE_PLUGIN_DIR in CMake), so that a scan
 * of the ordinary plug-in folder never meets it.
 *
 * Without settings the plug-in is well behaved:
 *   0  answers 0 (not cacheable), or 400 after Hostile_SetCacheable(1).
 *   36 answers 101: the plug-in speaks version 8, so the host opens files with 39.
 *   14 lists Hostile_SetFormatCount formats (default 1): index i has file type HOSTILE_FILE_TYPE + i,
 *      the name "Hostile format <i>" and the extension "hs<i>"; 301 after the last.
 *   54 hands out a KsNewPtr block of 2 valid sub-type entries (see Hostile_SetSubTypes).
 *   39 p1 = int64_t* file reference (written), p2 = ksOpenFileRecord*. Opens the record's path for
 *      real (read-only, or read-write when mReadWrite is set); a file that cannot be opened answers
 *      kHostileErr_OpenFailed. The reference is a number of the plug-in's own (never a descriptor
 *      number). Makes a private-data block when the record carries none.
 *   37 p1 = ksFileRecord*, p2 = ksFileInfoRecord*: describes a 64 x 48 video of 10 frames and answers
 *      what Hostile_SetInfoAnswer set (default 0).
 *   8  p1 = int64_t* file reference, p2 = private data: closes the file.
 *   9  p1 = int64_t* file reference, p2 = private data: releases the private data.
 *   1  answers 0. Every other selector answers kImpErr_Unsupported.
 *
 * A "file reference the plug-in has not opened" is one that is not open now: never handed out by 39,
 * or already closed by 8. Selectors 37 (the file record's mFileRef, when not -1) and 8 count such
 * references; 9 is not counted, as the host releases private data after the close.
 *
 * All functions are thread-safe; the counters are exact while calls run on several threads.
 */
#ifndef WRENFOLD_HOSTILE_IMPORTER_CONTROL_H
#define WRENFOLD_HOSTILE_IMPORTER_CONTROL_H

#include <wrenfold/plugin/WrenfoldImporter.h>

/* The 4-byte "IMPT" resource. */
#define HOSTILE_DRAW_TYPE 0x57464853u /* 'WFHS' */
/* The file type of the first format; format i has this + i. */
#define HOSTILE_FILE_TYPE 0x48535430 /* 'HST0' */

/* What selector 54 stores through p2 (it answers 0 in every case). */
enum {
  kHostileSubTypes_Valid = 0,  /* a KsNewPtr block of the entries Hostile_SetSubTypes asks for */
  kHostileSubTypes_Wild = 1,   /* the address 0x1000, which is never mapped */
  kHostileSubTypes_Freed = 2,  /* a KsNewPtr block of valid entries, freed with KsDisposePtr before the answer */
  kHostileSubTypes_Malloc = 3  /* a block from malloc holding valid entries; the plug-in keeps it (see below) */
};

/* What selector 39 answers when the file cannot be opened. */
enum { kHostileErr_OpenFailed = 7 };

enum { kHostileMaxSelector = 64, kHostileMaxSubTypes = 1 << 20, kHostileMaxFormats = 1024 };

/* Forgets every setting and counter: the behaviour above again. Closes the files still open, frees the
 * private data not released and the malloc'ed blocks kept from selector 54. Call it before the host
 * holds any reference of this plug-in (before the scan, or after the host released its files). */
typedef void (*Hostile_ResetFunc)(void);

/* Selector 0 answers 400 (capabilities may be cached) when cacheable is not 0, else 0. */
typedef void (*Hostile_SetCacheableFunc)(int32_t cacheable);

/* Every call of the selector calls abort() inside the plug-in; -1 stops it. */
typedef void (*Hostile_SetAbortSelectorFunc)(int32_t selector);
/* Calls abort() at once, outside any call of the host. */
typedef void (*Hostile_AbortNowFunc)(void);

/* The number of formats selector 14 lists (0 to kHostileMaxFormats). */
typedef void (*Hostile_SetFormatCountFunc)(int32_t count);
/* What selector 54 hands out for every format: a kHostileSubTypes_* kind, the number of entries
 * (up to kHostileMaxSubTypes, so a block far larger than any cache reader accepts can be asked for)
 * and the length of every entry's name in UTF-16 units (0 to 255; names are "<i>" padded with 'x'
 * to that length, so they stay distinct). Defaults: kHostileSubTypes_Valid, 2 entries, 8 units. */
typedef void (*Hostile_SetSubTypesFunc)(int32_t kind, uint32_t entries, uint32_t nameUnits);
/* The malloc'ed blocks kept from selector 54, and how many of them still hold exactly what the
 * plug-in wrote: a host that freed or wrote one makes the second number smaller. */
typedef int32_t (*Hostile_GetMallocBlockCountFunc)(void);
typedef int32_t (*Hostile_GetIntactMallocBlockCountFunc)(void);

/* What selector 37 answers from now on (0 by default; for instance kImpErr_NotMyFormat). It fills the
 * record in either case. */
typedef void (*Hostile_SetInfoAnswerFunc)(int32_t answer);
/* Whether selector 39 leaves the private data null instead of making a block. */
typedef void (*Hostile_SetNoPrivateDataFunc)(int32_t noPrivateData);

/* Files selector 39 has open now, the most that were open at once, the opens that succeeded and the
 * closes of open files, since the last reset. */
typedef int32_t (*Hostile_GetOpenFileCountFunc)(void);
typedef int32_t (*Hostile_GetMaxOpenFileCountFunc)(void);
typedef int32_t (*Hostile_GetOpenCallCountFunc)(void);
typedef int32_t (*Hostile_GetCloseCallCountFunc)(void);
/* Calls of 37 and 8 that carried a file reference the plug-in does not have open. */
typedef int32_t (*Hostile_GetForeignFileRefCountFunc)(void);
/* Private-data blocks made by 39 and not yet released by 9. */
typedef int32_t (*Hostile_GetLivePrivateDataCountFunc)(void);

/* How often the selector reached the entry point since the last reset (0 for selectors out of range). */
typedef int32_t (*Hostile_GetCallCountFunc)(int32_t selector);

/* Misuses of pixel buffers on the plug-in's side of the runtime. Each makes an 8 x 4 BGRA 8-bit
 * buffer with kpixNew and then:
 *   kHostileKPix_DisposeTwice         disposes it twice;
 *   kHostileKPix_UseAfterDispose      disposes it, then reads, locks and wraps it;
 *   kHostileKPix_WrapperAfterDispose  wraps it, disposes the buffer, then asks the wrapper for it.
 * Answers 0 when every call after the first dispose answered as for a handle that names nothing,
 * else the first that did not (kHostileKPix_Answered*); kpixNew's failure is answered as it is
 * (negative). *outStale is the disposed handle, for the host to try. */
enum { kHostileKPix_DisposeTwice = 0, kHostileKPix_UseAfterDispose = 1, kHostileKPix_WrapperAfterDispose = 2 };
enum {
  kHostileKPix_AnsweredPixels = 1,
  kHostileKPix_AnsweredRowbytes = 2,
  kHostileKPix_AnsweredBounds = 3,
  kHostileKPix_AnsweredFormat = 4,
  kHostileKPix_AnsweredLock = 5,
  kHostileKPix_AnsweredWrapper = 6,
  kHostileKPix_AnsweredWrappedKPix = 7,
  kHostileKPix_AnsweredWrappedRect = 8
};
typedef int32_t (*Hostile_MisuseKPixFunc)(int32_t misuse, KPix** outStale);

#endif /* WRENFOLD_HOSTILE_IMPORTER_CONTROL_H */
