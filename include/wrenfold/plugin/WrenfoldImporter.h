/*
 * Wrenfold importer plug-in interface.
 *
 * Plain C, usable from C and C++. An importer plug-in is a shared object that exports
 *
 *     int32_t xImportEntry(int32_t selector, ksImportHostRecord* host, intptr_t p1, intptr_t p2);
 *
 * and links against the plug-in runtime (libwf_pluginrt.so) for the memory blocks and class data
 * declared at the end of this file. Every record is packed without padding and little-endian;
 * pointers are 64-bit; UTF-16 text is ksUTF16Char (char16_t in C++, uint16_t in C).
 *
 * Build plug-ins with -fvisibility=hidden: the entry point and the "IMPT" resource are exported
 * by the declarations below.
 */
#ifndef WRENFOLD_PLUGIN_WRENFOLDIMPORTER_H
#define WRENFOLD_PLUGIN_WRENFOLDIMPORTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WF_PLUGIN_EXTERN_C extern "C"
#define WF_PLUGIN_STATIC_ASSERT(cond, text) static_assert(cond, text)
typedef char16_t ksUTF16Char;
#else
#define WF_PLUGIN_EXTERN_C
#define WF_PLUGIN_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
typedef uint16_t ksUTF16Char;
#endif

#define WF_PLUGIN_VISIBLE __attribute__((visibility("default")))
#define WF_PLUGIN_API WF_PLUGIN_EXTERN_C WF_PLUGIN_VISIBLE

/* Checks one field of a record against the offset the interface fixes. */
#define WF_PLUGIN_CHECK_OFFSET(type, field, offset) \
  WF_PLUGIN_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must be at " #offset)
#define WF_PLUGIN_CHECK_SIZE(type, size) \
  WF_PLUGIN_STATIC_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")

WF_PLUGIN_STATIC_ASSERT(sizeof(void*) == 8, "the plug-in interface needs 64-bit pointers");
WF_PLUGIN_STATIC_ASSERT(sizeof(ksUTF16Char) == 2, "UTF-16 code units are 2 bytes");
WF_PLUGIN_STATIC_ASSERT(sizeof(float) == 4 && sizeof(double) == 8, "IEEE float and double");

/* ------------------------------------------------------------------------------------------ */
/* Selectors                                                                                  */
/* ------------------------------------------------------------------------------------------ */

/* The first parameter word is p1, the second p2. Records of selectors not described here belong
 * to the video, audio and media-file interfaces. */
enum {
  kImpSel_Startup = 0,              /* p1 = ksImportInfoRecord*, p2 = 0; answers 0 or 400 */
  kImpSel_Shutdown = 1,             /* no record */
  kImpSel_GetFrame = 5,             /* read one video frame */
  kImpSel_CloseFile = 8,            /* p1 = int64_t* file reference, p2 = private data */
  kImpSel_DisposeFilePrivate = 9,   /* p1 = int64_t* file reference, p2 = private data */
  kImpSel_AnalysisText = 12,
  kImpSel_DataRateAnalysis = 13,
  kImpSel_GetIndFormat = 14,        /* p1 = index from 0, p2 = ksIndFormatRecord*; 301 ends the list */
  kImpSel_GetMetaData = 23,         /* metadata block of a four-character type */
  kImpSel_ImportAudio = 25,         /* read audio at a position */
  kImpSel_GetIndPixelFormat = 27,
  kImpSel_GetVersion7 = 28,         /* no record; 100 = version 7 */
  kImpSel_ResetSequentialAudio = 29,
  kImpSel_GetSequentialAudio = 30,
  kImpSel_GetRollCrawlInfo = 32,
  kImpSel_RenderRollCrawl = 33,
  kImpSel_GetVersion8 = 36,         /* no record; 101 = version 8 */
  kImpSel_GetInfo = 37,             /* p1 = ksFileRecord*, p2 = ksFileInfoRecord* */
  kImpSel_GetPrefs = 38,            /* p1 = ksFileRecord*, p2 = ksGetPrefsRecord* */
  kImpSel_OpenFile = 39,            /* p1 = int64_t* file reference (out), p2 = ksOpenFileRecord* */
  kImpSel_SaveFile = 40,
  kImpSel_DeleteFile = 41,
  kImpSel_CalcSize = 42,            /* p1 = size record, p2 = ksFileRecord* */
  kImpSel_CheckTrim = 43,           /* p1 = trim record, p2 = ksFileRecord* */
  kImpSel_TrimFile = 44,            /* p1 = ksFileRecord*, p2 = trim record */
  kImpSel_GetPreferredFrameSize = 45,
  kImpSel_CreateAsyncReader = 46,   /* p1 = ksAsyncCreateRecord*, p2 = 0 */
  kImpSel_GetSourceVideo = 47,
  kImpSel_DeferredProcessing = 48,
  kImpSel_GetPeakAudio = 49,
  kImpSel_ReattachAccelerator = 50, /* p1 = ksReattachRecord*, p2 = 0 */
  kImpSel_CopyFile = 51,
  kImpSel_GetTimeInfo = 52,
  kImpSel_GetSubTypes = 54,         /* p1 = file type, p2 = char** (a KsNewPtr block of ksSubTypeEntry) */
  kImpSel_GetFileDateTime = 55,     /* p1 = ksDateTimeRecord*, p2 = private data */
  kImpSel_PrepareCopy = 56,
  kImpSel_GetPluginID = 57,        /* p1 = ksPluginIDRecord*, p2 = 0 */
  kImpSel_GetFixedColorProfiles = 58
};

/* The selector's name ("kImpSel_GetInfo"), or null for a number without one; for logs. */
static inline const char* ksImpSelectorName(int32_t inSelector) {
  switch (inSelector) {
    case kImpSel_Startup:
      return "kImpSel_Startup";
    case kImpSel_Shutdown:
      return "kImpSel_Shutdown";
    case kImpSel_GetFrame:
      return "kImpSel_GetFrame";
    case kImpSel_CloseFile:
      return "kImpSel_CloseFile";
    case kImpSel_DisposeFilePrivate:
      return "kImpSel_DisposeFilePrivate";
    case kImpSel_AnalysisText:
      return "kImpSel_AnalysisText";
    case kImpSel_DataRateAnalysis:
      return "kImpSel_DataRateAnalysis";
    case kImpSel_GetIndFormat:
      return "kImpSel_GetIndFormat";
    case kImpSel_GetMetaData:
      return "kImpSel_GetMetaData";
    case kImpSel_ImportAudio:
      return "kImpSel_ImportAudio";
    case kImpSel_GetIndPixelFormat:
      return "kImpSel_GetIndPixelFormat";
    case kImpSel_GetVersion7:
      return "kImpSel_GetVersion7";
    case kImpSel_ResetSequentialAudio:
      return "kImpSel_ResetSequentialAudio";
    case kImpSel_GetSequentialAudio:
      return "kImpSel_GetSequentialAudio";
    case kImpSel_GetRollCrawlInfo:
      return "kImpSel_GetRollCrawlInfo";
    case kImpSel_RenderRollCrawl:
      return "kImpSel_RenderRollCrawl";
    case kImpSel_GetVersion8:
      return "kImpSel_GetVersion8";
    case kImpSel_GetInfo:
      return "kImpSel_GetInfo";
    case kImpSel_GetPrefs:
      return "kImpSel_GetPrefs";
    case kImpSel_OpenFile:
      return "kImpSel_OpenFile";
    case kImpSel_SaveFile:
      return "kImpSel_SaveFile";
    case kImpSel_DeleteFile:
      return "kImpSel_DeleteFile";
    case kImpSel_CalcSize:
      return "kImpSel_CalcSize";
    case kImpSel_CheckTrim:
      return "kImpSel_CheckTrim";
    case kImpSel_TrimFile:
      return "kImpSel_TrimFile";
    case kImpSel_GetPreferredFrameSize:
      return "kImpSel_GetPreferredFrameSize";
    case kImpSel_CreateAsyncReader:
      return "kImpSel_CreateAsyncReader";
    case kImpSel_GetSourceVideo:
      return "kImpSel_GetSourceVideo";
    case kImpSel_DeferredProcessing:
      return "kImpSel_DeferredProcessing";
    case kImpSel_GetPeakAudio:
      return "kImpSel_GetPeakAudio";
    case kImpSel_ReattachAccelerator:
      return "kImpSel_ReattachAccelerator";
    case kImpSel_CopyFile:
      return "kImpSel_CopyFile";
    case kImpSel_GetTimeInfo:
      return "kImpSel_GetTimeInfo";
    case kImpSel_GetSubTypes:
      return "kImpSel_GetSubTypes";
    case kImpSel_GetFileDateTime:
      return "kImpSel_GetFileDateTime";
    case kImpSel_PrepareCopy:
      return "kImpSel_PrepareCopy";
    case kImpSel_GetPluginID:
      return "kImpSel_GetPluginID";
    case kImpSel_GetFixedColorProfiles:
      return "kImpSel_GetFixedColorProfiles";
    default:
      return NULL;
  }
}

/* ------------------------------------------------------------------------------------------ */
/* Result numbers                                                                             */
/* ------------------------------------------------------------------------------------------ */

/* A plug-in answers a small signed number; 0 is success. The host turns every answer into a
 * 32-bit result code; numbers without a name here carry no fixed meaning in the protocol. */
enum {
  kImpErr_None = 0,
  kImpErr_Unsupported = 3,          /* the plug-in does not do this */
  kImpErr_OutOfMemory = 4,
  kImpErr_PrefsCreatedFile = 17,    /* get-prefs of a no-file plug-in made a file; new path in the file record */
  kImpErr_MoreStreams = 18,         /* get-info described one stream and another of the same file follows */
  kImpErr_LastStream = 19,          /* get-info described the last stream of the file */
  kImpErr_NotMyFormat = 27,         /* the plug-in does not handle this file */
  kImpErr_FrameNotFound = 28,       /* no frame for the request */
  kImpErr_Cancelled = 300,

  kImpResult_Version7 = 100,        /* answer of kImpSel_GetVersion7 */
  kImpResult_Version8 = 101,        /* answer of kImpSel_GetVersion8 */
  kImpResult_EndOfList = 301,       /* no format at this index (kImpSel_GetIndFormat) */
  kImpResult_StartupCacheable = 400 /* kImpSel_Startup only: success, capabilities may be cached */
};

/* Answers the host itself gives for a call that could not reach the plug-in. */
enum {
  kImpResult_LibraryNotLoaded = 4,
  kImpResult_Crashed = 5
};

/* ------------------------------------------------------------------------------------------ */
/* Host record                                                                                */
/* ------------------------------------------------------------------------------------------ */

enum { kImportHostInterfaceVersion = 11 };

/* Class data: one pointer per class ID, shared by every instance of a plug-in and kept until the
 * process ends. The class ID is a number unique to the plug-in; use its draw type (the value of
 * its "IMPT" resource). The data stays the plug-in's own: the host never frees it. */
typedef int32_t (*ksSetClassDataFunc)(uint32_t inClassID, void* inData); /* 0 or kImpErr_OutOfMemory */
typedef void* (*ksGetClassDataFunc)(uint32_t inClassID);                 /* null when never set */

#pragma pack(push, 1)

typedef struct ksClassDataFuncs {
  ksSetClassDataFunc mSetClassData;
  ksGetClassDataFunc mGetClassData;
} ksClassDataFuncs;

typedef struct ksImportHostCallbacks {
  const ksClassDataFuncs* mClassDataFuncs;
  void* mReserved; /* null */
} ksImportHostCallbacks;

typedef struct ksImportHostRecord {
  int32_t mInterfaceVersion; /* kImportHostInterfaceVersion */
  const ksImportHostCallbacks* mCallbacks;
  void* mPluginSuites; /* the plug-in suite record */
} ksImportHostRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksClassDataFuncs, mSetClassData, 0);
WF_PLUGIN_CHECK_OFFSET(ksClassDataFuncs, mGetClassData, 8);
WF_PLUGIN_CHECK_SIZE(ksClassDataFuncs, 16);
WF_PLUGIN_CHECK_OFFSET(ksImportHostCallbacks, mClassDataFuncs, 0);
WF_PLUGIN_CHECK_OFFSET(ksImportHostCallbacks, mReserved, 8);
WF_PLUGIN_CHECK_SIZE(ksImportHostCallbacks, 16);
WF_PLUGIN_CHECK_OFFSET(ksImportHostRecord, mInterfaceVersion, 0);
WF_PLUGIN_CHECK_OFFSET(ksImportHostRecord, mCallbacks, 4);
WF_PLUGIN_CHECK_OFFSET(ksImportHostRecord, mPluginSuites, 12);
WF_PLUGIN_CHECK_SIZE(ksImportHostRecord, 20);

/* The entry point. */
#define WF_IMPORT_ENTRY_NAME "xImportEntry"
typedef int32_t (*ksImportEntryFunc)(int32_t inSelector, ksImportHostRecord* inHost, intptr_t inParam1,
                                     intptr_t inParam2);
WF_PLUGIN_API int32_t xImportEntry(int32_t inSelector, ksImportHostRecord* inHost, intptr_t inParam1,
                                   intptr_t inParam2);

/* ------------------------------------------------------------------------------------------ */
/* Records of the plug-in's start and file formats                                            */
/* ------------------------------------------------------------------------------------------ */

#pragma pack(push, 1)

/* kImpSel_Startup. Flags are 32-bit, true when not 0. The host fills mDrawType, mKeepLoaded = 1
 * and mAcceleratorHandlerName; the plug-in sets the rest. */
typedef struct ksImportInfoRecord {
  uint32_t mDrawType;
  int32_t mUnused4;
  int32_t mCanSave;
  int32_t mCanDelete;
  int32_t mCanResize;
  int32_t mCanDoSubsize;
  int32_t mCanDoContinuousTime;
  int32_t mNoFile;              /* the plug-in makes media without a file */
  int32_t mAddToMenu;
  int32_t mHasSetup;            /* the plug-in has a settings dialog */
  int32_t mUnused40;
  int32_t mCanSetupOnDblClick;
  int32_t mKeepLoaded;
  int32_t mPriority;
  int32_t mCanAsync;
  int32_t mCanCreate;
  int32_t mCanCalcSizes;
  int32_t mCanTrim;
  int32_t mAvoidAudioConform;
  ksUTF16Char* mAcceleratorHandlerName; /* host buffer of kImportAcceleratorNameLength units */
  int32_t mCanCopy;
  int32_t mCanSupplyInfoName;   /* the file-info record carries a name text */
  int32_t mCanValidatePrefs;
  int32_t mCanSupplyPeaks;      /* the plug-in delivers peak audio itself */
  uint8_t mUnused100[72];
} ksImportInfoRecord;

enum { kImportAcceleratorNameLength = 256 };

/* Format flags of ksIndFormatRecord.mFlags. */
enum {
  kImpFormat_AudioOnly = 0x4,
  kImpFormat_AudioVideo = 0x8,
  kImpFormat_Still = 0x10
};

/* kImpSel_GetIndFormat; cleared by the host before every call. Texts are 8-bit, zero-terminated
 * and must fit their fields. The extension list holds extensions without dot, one after another,
 * each zero-terminated, ended by an empty text. */
typedef struct ksIndFormatRecord {
  int32_t mFileType;            /* four-character code; 0: no format at this index */
  int32_t mFlags;               /* kImpFormat_* */
  int32_t mCanWriteToMediaFolder;
  char mFormatName[256];
  char mShortName[32];
  char mExtensions[256];
  int32_t mHasAlternateTypes;
  uint8_t mAlternateTypes[200];
  int32_t mCanWriteMetaData;    /* the plug-in can write metadata into such files */
} ksIndFormatRecord;

/* One entry of the kImpSel_GetSubTypes block. The plug-in allocates the block with KsNewPtr and
 * stores it through p2; the host frees it. The entry count is the block size / 516. */
typedef struct ksSubTypeEntry {
  uint32_t mSubType;
  ksUTF16Char mName[256];       /* zero-terminated */
} ksSubTypeEntry;

/* kImpSel_ReattachAccelerator. */
typedef struct ksReattachRecord {
  const ksUTF16Char* mOldPath;
  const ksUTF16Char* mNewPath;
} ksReattachRecord;

/* The plug-in's time record {value, scale, sample size}. */
typedef struct TDB_TimeRecord {
  int32_t mValue;
  int32_t mScale;
  int32_t mSampleSize;
} TDB_TimeRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mDrawType, 0);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mUnused4, 4);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanSave, 8);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanDelete, 12);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanResize, 16);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanDoSubsize, 20);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanDoContinuousTime, 24);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mNoFile, 28);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mAddToMenu, 32);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mHasSetup, 36);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mUnused40, 40);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanSetupOnDblClick, 44);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mKeepLoaded, 48);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mPriority, 52);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanAsync, 56);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanCreate, 60);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanCalcSizes, 64);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanTrim, 68);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mAvoidAudioConform, 72);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mAcceleratorHandlerName, 76);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanCopy, 84);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanSupplyInfoName, 88);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanValidatePrefs, 92);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mCanSupplyPeaks, 96);
WF_PLUGIN_CHECK_OFFSET(ksImportInfoRecord, mUnused100, 100);
WF_PLUGIN_CHECK_SIZE(ksImportInfoRecord, 172);

WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mFileType, 0);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mFlags, 4);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mCanWriteToMediaFolder, 8);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mFormatName, 12);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mShortName, 268);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mExtensions, 300);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mHasAlternateTypes, 556);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mAlternateTypes, 560);
WF_PLUGIN_CHECK_OFFSET(ksIndFormatRecord, mCanWriteMetaData, 760);
WF_PLUGIN_CHECK_SIZE(ksIndFormatRecord, 764);

WF_PLUGIN_CHECK_OFFSET(ksSubTypeEntry, mSubType, 0);
WF_PLUGIN_CHECK_OFFSET(ksSubTypeEntry, mName, 4);
WF_PLUGIN_CHECK_SIZE(ksSubTypeEntry, 516);

WF_PLUGIN_CHECK_OFFSET(ksReattachRecord, mOldPath, 0);
WF_PLUGIN_CHECK_OFFSET(ksReattachRecord, mNewPath, 8);
WF_PLUGIN_CHECK_SIZE(ksReattachRecord, 16);

WF_PLUGIN_CHECK_OFFSET(TDB_TimeRecord, mValue, 0);
WF_PLUGIN_CHECK_OFFSET(TDB_TimeRecord, mScale, 4);
WF_PLUGIN_CHECK_OFFSET(TDB_TimeRecord, mSampleSize, 8);
WF_PLUGIN_CHECK_SIZE(TDB_TimeRecord, 12);

/* ------------------------------------------------------------------------------------------ */
/* Records of one media file                                                                  */
/* ------------------------------------------------------------------------------------------ */

#pragma pack(push, 1)

/* The file record of kImpSel_GetInfo, kImpSel_GetPrefs, kImpSel_CalcSize, kImpSel_CheckTrim and
 * kImpSel_TrimFile. The host reserves kFileRecordReservedSize bytes for get-info and the file
 * calls and leaves the bytes after the record zero. */
typedef struct ksFileRecord {
  void* mHostRef;               /* opaque to the plug-in */
  int32_t mFileType;            /* get-info: the file's type; 0 in the other calls */
  const ksUTF16Char* mPath;     /* zero-terminated */
  int64_t mFileRef;             /* -1: none */
  ksUTF16Char* mNewPath;        /* out, get-prefs only: zero-terminated, allocated with KsNewPtr */
} ksFileRecord;

enum { kFileRecordReservedSize = 40 };

/* kImpSel_OpenFile, its p2. The plug-in writes its file reference through p1: the same int64_t
 * whose address kImpSel_CloseFile and kImpSel_DisposeFilePrivate later receive as their p1. */
typedef struct ksOpenFileRecord {
  void* mHostRef;
  int32_t mFileType;
  const ksUTF16Char* mPath;     /* zero-terminated */
  int64_t mFileRef;
  uint64_t mReserved28;         /* 0 */
  void* mPrivateData;           /* in/out */
  int32_t mReserved44;          /* 0 */
  int32_t mReadWrite;           /* 1: open for writing */
  int32_t mImporterID;          /* callback instance ID of the importer */
  uint64_t mExtraMemorySize;    /* out: memory the plug-in keeps for this file, 0 in */
} ksOpenFileRecord;

/* Entry point of a plug-in's asynchronous reader: a mode (kImpAsyncMode_*) and its request, the
 * record of the mode or the reader handle itself. It answers kImpAsyncErr_*. */
typedef int32_t (*ksAsyncReaderEntryFunc)(int32_t inMode, void* inRequest);

/* kImpSel_CreateAsyncReader. */
typedef struct ksAsyncCreateRecord {
  void* mPrivateData;
  void* mInstanceData;          /* null when the host has none */
  ksAsyncReaderEntryFunc mEntry; /* out */
  intptr_t mReader;             /* out: the reader's handle */
} ksAsyncCreateRecord;

/* Modes of the asynchronous reader. The host writes mReader, mInstanceData and mInstanceDataSize of
 * the mode's record; the caller that asked for the read fills the rest and zeroes the record first.
 * When the file goes quiet the host ends the reader with kImpAsyncMode_Flush, then kImpAsyncMode_Close,
 * each with the reader handle itself as the request, and later asks kImpSel_CreateAsyncReader anew. */
enum {
  kImpAsyncMode_StartRead = 0,  /* ksAsyncReadRecord: start reading a frame */
  kImpAsyncMode_CancelRead = 1, /* ksAsyncReadRecord: cancel that read */
  kImpAsyncMode_Flush = 2,      /* the reader handle */
  kImpAsyncMode_ReadFrame = 3,  /* ksAsyncFrameRecord: read one frame now */
  kImpAsyncMode_Close = 4       /* the reader handle; it is not used again */
};

/* Answers of the reader entry, as the host turns them into SDK numbers. Other answers are SDK
 * numbers already and stay as they are. */
enum {
  kImpAsyncErr_None = 0,         /* kImpErr_None */
  kImpAsyncErr_Unsupported = 1,  /* kImpErr_Unsupported */
  kImpAsyncErr_Failed = 2,       /* kImpResult_Crashed */
  kImpAsyncErr_FrameNotFound = 3 /* kImpErr_FrameNotFound */
};

/* The host's 16-byte string handle; all zero: no text. */
typedef struct ksSDKString {
  uint8_t mOpaque[16];
} ksSDKString;

/* The frame format of a read. */
typedef struct ksSourceVideoFormatRecord {
  int32_t mWidth;
  int32_t mHeight;
  uint32_t mPixelFormat;        /* the plug-in's pixel format; 0: any */
} ksSourceVideoFormatRecord;

/* kImpAsyncMode_StartRead and kImpAsyncMode_CancelRead. */
typedef struct ksAsyncReadRecord {
  intptr_t mReader;             /* the reader's handle (host) */
  int32_t mReserved8;           /* 0 */
  void* mPrivateData;           /* the file's private data */
  int32_t mReserved20;          /* 0 */
  int64_t mTime;                /* ticks */
  const ksSourceVideoFormatRecord* mFormat;
  int32_t mReserved40;          /* 1 */
  uint8_t mReserved44[12];      /* 0 */
  const void* mInstanceData;    /* the caller's instance data, or null (host) */
  uint32_t mInstanceDataSize;   /* its bytes, or 0 (host) */
  ksSDKString mColorProfileName;
} ksAsyncReadRecord;

/* kImpAsyncMode_ReadFrame. */
typedef struct ksAsyncFrameRecord {
  intptr_t mReader;             /* the reader's handle (host) */
  int32_t mReserved8;           /* 0 */
  int64_t mTime;                /* ticks */
  const ksSourceVideoFormatRecord* mFormat;
  int32_t mReserved28;          /* 1 */
  int32_t mReserved32;          /* 0 */
  void** mPixels;               /* the plug-in stores the pixel buffer it filled here */
  const void* mInstanceData;    /* the caller's instance data, or null (host) */
  uint32_t mInstanceDataSize;   /* its bytes, or 0 (host) */
  ksSDKString mColorProfileName;
} ksAsyncFrameRecord;

/* kImpSel_GetSourceVideo. */
typedef struct ksSourceVideoRecord {
  void* mPrivateData;           /* the file's private data */
  int32_t mReserved8;           /* 0 */
  int64_t mTime;                /* ticks */
  const ksSourceVideoFormatRecord* mFormat;
  int32_t mReserved28;          /* 1 */
  int32_t mReserved32;          /* 0 */
  void** mPixels;               /* the plug-in stores the KPix it filled here */
  const void* mInstanceData;    /* the caller's instance data, or null (host) */
  uint32_t mInstanceDataSize;   /* its bytes, or 0 (host) */
  ksSDKString mColorProfileName;
} ksSourceVideoRecord;

/* kImpSel_GetFileDateTime; all out. */
typedef struct ksDateTimeRecord {
  int32_t mDay;                 /* day of the month; low 16 bits used */
  int32_t mMonth;               /* 1 to 12; low 16 bits used */
  int32_t mYear;
  int32_t mHours;
  int32_t mMinutes;
  double mSeconds;
  uint8_t mReserved[160];       /* zero */
} ksDateTimeRecord;

/* Uncertainty bits of ksFileInfoRecord.mUncertainty. */
enum {
  kImpUncertain_PixelAspectRatio = 0x1,
  kImpUncertain_FieldType = 0x2,
  kImpUncertain_Alpha = 0x4,
  kImpUncertain_ColorProfile = 0x8
};

enum { kImpDuration_None = 2 }; /* ksFileInfoRecord.mDurationKind: no duration of its own */

/* Field order of ksFileInfoRecord.mFieldType; the host pre-fills kImpField_Unknown. */
enum {
  kImpField_Progressive = 0,
  kImpField_UpperFirst = 1,
  kImpField_LowerFirst = 2,
  kImpField_Unknown = 3
};

/* Alpha of ksFileInfoRecord.mAlphaType; the host pre-fills kImpAlpha_None. The matte colour of
 * kImpAlpha_Matte is in the three matte bytes. */
enum {
  kImpAlpha_Straight = 1,
  kImpAlpha_BlackMatte = 2,
  kImpAlpha_WhiteMatte = 3,
  kImpAlpha_Matte = 4,
  kImpAlpha_None = 5,
  kImpAlpha_Ignore = 6,         /* the alpha channel holds no transparency */
  kImpAlpha_IgnoreOther = 7     /* the same, for older plug-ins */
};

/* Sample types of ksFileInfoRecord.mAudioSampleType; 0 (the pre-fill) is 16-bit integer. */
enum {
  kImpSample_Int16 = 0,
  kImpSample_Int8 = 1,
  kImpSample_Int24 = 2,
  kImpSample_Int32 = 3,
  kImpSample_Float32 = 4,
  kImpSample_Float64 = 5
};

/* Bits of ksFileInfoRecord.mAudioAccessModes. */
enum {
  kImpAudio_SequentialOnly = 0x1,   /* the audio can only be read in order from the start */
  kImpAudio_SeparateSequential = 0x4 /* the plug-in answers the sequential audio selectors */
};

/* kImpSel_GetInfo; zeroed and pre-filled by the host. */
typedef struct ksFileInfoRecord {
  uint8_t mHasVideo;
  uint8_t mHasAudio;
  int32_t mFrameWidth;
  int32_t mFrameHeight;
  uint8_t mUnused10[2];
  int16_t mPixelDepth;          /* bits; 32 or more: the host asks for alpha */
  uint32_t mVideoSubType;       /* four-character code, pre-filled 'RAW ' */
  int8_t mFieldType;
  uint8_t mUnused19[3];
  uint8_t mAlphaType;
  uint8_t mMatteColorBits0To7;
  uint8_t mMatteColorBits16To23;
  uint8_t mMatteColorBits8To15;
  uint8_t mAlphaInverted;
  uint8_t mUnused27[4];
  uint8_t mIsStill;
  uint8_t mDurationKind;        /* kImpDuration_None or 0 */
  uint8_t mUnused33;
  uint32_t mPixelAspectNum;
  uint32_t mPixelAspectDen;
  uint8_t mIsRollCrawl;
  uint8_t mUnused43[3];
  int32_t mImporterID;          /* callback instance ID of the importer */
  int32_t mCanAsync;
  int32_t mCanSourceVideo;
  int32_t mHasPulldown;
  int32_t mPulldownCadence;
  int32_t mPosterFrame;         /* 0: none */
  int32_t mCanTransform;
  uint32_t mUncertainty;        /* kImpUncertain_* */
  int32_t mHasFixedColorProfiles;
  uint8_t mUnused82[80];
  int32_t mVideoTimeScale;
  int32_t mVideoSampleSize;
  int32_t mVideoDuration;       /* in time-scale units */
  int32_t mAudioChannels;
  float mAudioSampleRate;
  int32_t mAudioSampleType;
  int64_t mAudioDuration;       /* in samples */
  uint32_t mAudioAccessModes;   /* kImpAudio_*: bit 0 set, the audio must be read in order;
                                   clear, it may be read at random positions */
  void* mPrivateData;           /* in/out */
  char* mPrefs;                 /* in/out: preferences block, allocated with KsNewPtr */
  uint8_t mHasDataRate;
  uint32_t mFileIndex;
  uint8_t mMultipleStreams;
  ksUTF16Char mName[256];       /* zero-terminated */
  int32_t mSessionID;           /* dependency session of the file registration suite */
  uint8_t mAlwaysUnquiet;
  uint8_t mHighMemUsage;
  ksUTF16Char mMediaFileName[2048]; /* zero-terminated */
} ksFileInfoRecord;

/* kImpSel_GetPrefs; the host reads and writes these 65 bytes. */
typedef struct ksGetPrefsRecord {
  char* mPrefs;                 /* preferences buffer, or null */
  int32_t mPrefsLength;         /* bytes; the plug-in sets it in the sizing call */
  uint8_t mFirstTime;           /* the importer had no preferences */
  int32_t mTimelineID;          /* callback instance ID of the timeline, 0 when none */
  int32_t mReserved17;          /* 0 */
  int32_t mTimeValue;           /* frames x sample size */
  int32_t mTimeScale;
  int32_t mSampleSize;
  int32_t mSessionID;
  int32_t mFrameWidth;
  int32_t mFrameHeight;
  uint32_t mPixelAspectNum;
  uint32_t mPixelAspectDen;
  int32_t mTimeBaseScale;
  int32_t mTimeBaseSampleSize;
  float mFrameRate;
} ksGetPrefsRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksFileRecord, mHostRef, 0);
WF_PLUGIN_CHECK_OFFSET(ksFileRecord, mFileType, 8);
WF_PLUGIN_CHECK_OFFSET(ksFileRecord, mPath, 12);
WF_PLUGIN_CHECK_OFFSET(ksFileRecord, mFileRef, 20);
WF_PLUGIN_CHECK_OFFSET(ksFileRecord, mNewPath, 28);
WF_PLUGIN_CHECK_SIZE(ksFileRecord, 36);

WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mHostRef, 0);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mFileType, 8);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mPath, 12);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mFileRef, 20);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mReserved28, 28);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mPrivateData, 36);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mReserved44, 44);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mReadWrite, 48);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mImporterID, 52);
WF_PLUGIN_CHECK_OFFSET(ksOpenFileRecord, mExtraMemorySize, 56);
WF_PLUGIN_CHECK_SIZE(ksOpenFileRecord, 64);

WF_PLUGIN_CHECK_OFFSET(ksAsyncCreateRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksAsyncCreateRecord, mInstanceData, 8);
WF_PLUGIN_CHECK_OFFSET(ksAsyncCreateRecord, mEntry, 16);
WF_PLUGIN_CHECK_OFFSET(ksAsyncCreateRecord, mReader, 24);
WF_PLUGIN_CHECK_SIZE(ksAsyncCreateRecord, 32);

WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mReader, 0);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mReserved8, 8);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mPrivateData, 12);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mReserved20, 20);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mTime, 24);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mFormat, 32);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mReserved40, 40);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mReserved44, 44);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mInstanceData, 56);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mInstanceDataSize, 64);
WF_PLUGIN_CHECK_OFFSET(ksAsyncReadRecord, mColorProfileName, 68);
WF_PLUGIN_CHECK_SIZE(ksAsyncReadRecord, 84);

WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mReader, 0);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mReserved8, 8);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mTime, 12);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mFormat, 20);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mReserved28, 28);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mReserved32, 32);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mPixels, 36);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mInstanceData, 44);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mInstanceDataSize, 52);
WF_PLUGIN_CHECK_OFFSET(ksAsyncFrameRecord, mColorProfileName, 56);
WF_PLUGIN_CHECK_SIZE(ksAsyncFrameRecord, 72);

WF_PLUGIN_CHECK_SIZE(ksSDKString, 16);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mReserved8, 8);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mTime, 12);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mFormat, 20);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mReserved28, 28);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mReserved32, 32);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mPixels, 36);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mInstanceData, 44);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mInstanceDataSize, 52);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoRecord, mColorProfileName, 56);
WF_PLUGIN_CHECK_SIZE(ksSourceVideoRecord, 72);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoFormatRecord, mWidth, 0);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoFormatRecord, mHeight, 4);
WF_PLUGIN_CHECK_OFFSET(ksSourceVideoFormatRecord, mPixelFormat, 8);
WF_PLUGIN_CHECK_SIZE(ksSourceVideoFormatRecord, 12);

WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mDay, 0);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mMonth, 4);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mYear, 8);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mHours, 12);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mMinutes, 16);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mSeconds, 20);
WF_PLUGIN_CHECK_OFFSET(ksDateTimeRecord, mReserved, 28);
WF_PLUGIN_CHECK_SIZE(ksDateTimeRecord, 188);

WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHasVideo, 0);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHasAudio, 1);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mFrameWidth, 2);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mFrameHeight, 6);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused10, 10);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPixelDepth, 12);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mVideoSubType, 14);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mFieldType, 18);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused19, 19);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAlphaType, 22);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mMatteColorBits0To7, 23);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mMatteColorBits16To23, 24);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mMatteColorBits8To15, 25);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAlphaInverted, 26);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused27, 27);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mIsStill, 31);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mDurationKind, 32);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused33, 33);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPixelAspectNum, 34);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPixelAspectDen, 38);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mIsRollCrawl, 42);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused43, 43);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mImporterID, 46);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mCanAsync, 50);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mCanSourceVideo, 54);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHasPulldown, 58);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPulldownCadence, 62);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPosterFrame, 66);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mCanTransform, 70);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUncertainty, 74);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHasFixedColorProfiles, 78);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mUnused82, 82);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mVideoTimeScale, 162);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mVideoSampleSize, 166);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mVideoDuration, 170);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAudioChannels, 174);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAudioSampleRate, 178);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAudioSampleType, 182);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAudioDuration, 186);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAudioAccessModes, 194);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPrivateData, 198);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mPrefs, 206);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHasDataRate, 214);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mFileIndex, 215);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mMultipleStreams, 219);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mName, 220);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mSessionID, 732);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mAlwaysUnquiet, 736);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mHighMemUsage, 737);
WF_PLUGIN_CHECK_OFFSET(ksFileInfoRecord, mMediaFileName, 738);
WF_PLUGIN_CHECK_SIZE(ksFileInfoRecord, 4834);

WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mPrefs, 0);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mPrefsLength, 8);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mFirstTime, 12);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mTimelineID, 13);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mReserved17, 17);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mTimeValue, 21);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mTimeScale, 25);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mSampleSize, 29);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mSessionID, 33);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mFrameWidth, 37);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mFrameHeight, 41);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mPixelAspectNum, 45);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mPixelAspectDen, 49);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mTimeBaseScale, 53);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mTimeBaseSampleSize, 57);
WF_PLUGIN_CHECK_OFFSET(ksGetPrefsRecord, mFrameRate, 61);
WF_PLUGIN_CHECK_SIZE(ksGetPrefsRecord, 65);

/* ------------------------------------------------------------------------------------------ */
/* Records of a video stream's pixel formats, frame sizes and colour profiles                 */
/* ------------------------------------------------------------------------------------------ */

/* kImpSel_GetIndPixelFormat: p1 = the index from 0, p2 = a ksPixelFormatRecord whose mPixelFormat
 * the host sets to kKsPixelFormat_None. An answer other than 0, or the format left as it was, ends
 * the list. The host reads at most kImpMaxPixelFormats formats and stops at a format given twice. */
enum { kImpMaxPixelFormats = 64 };

/* kImpSel_GetPreferredFrameSize: p1 = a ksFrameSizeRecord, zeroed and filled by the host; p2 = 0.
 * The plug-in writes one size and answers kImpResult_MoreFrameSizes when more follow, 0 when that
 * was the last; any other answer gives no size. The host asks at most kImpMaxFrameSizes sizes per
 * format and stops at a size given twice. */
enum { kImpResult_MoreFrameSizes = 24, kImpMaxFrameSizes = 32 };

/* kImpSel_GetFixedColorProfiles: p1 = the profile's index from 0, p2 = a ksColorProfileRecord,
 * zeroed by the host before each call. Each index is asked twice: first with mData null, when the
 * plug-in writes the size of the profile's bytes; then with mSize and a block of that size in mData,
 * which the plug-in fills. Both times the plug-in may hand back the profile's name in mName, made
 * with KsSDKStringNew; the host frees it. The list ends at the first index that answers other than
 * 0 or has no name. The host reads at most kImpMaxColorProfiles profiles of at most
 * kImpMaxColorProfileSize bytes each, and stops at a profile given twice. */
enum { kImpMaxColorProfiles = 32, kImpMaxColorProfileSize = 16 * 1024 * 1024 };

#pragma pack(push, 1)

typedef struct ksPixelFormatRecord {
  void* mPrivateData;           /* the file's private data */
  uint32_t mPixelFormat;        /* in: kKsPixelFormat_None; out: the format at this index */
} ksPixelFormatRecord;

typedef struct ksFrameSizeRecord {
  void* mPrivateData;           /* the file's private data */
  const void* mInstanceData;    /* bytes of the media's private data; null when it has none */
  uint32_t mPixelFormat;        /* the format asked about */
  uint32_t mSizesSoFar;         /* sizes the host has received for this format */
  int32_t mWidth;               /* out */
  int32_t mHeight;              /* out */
} ksFrameSizeRecord;

typedef struct ksColorProfileRecord {
  void* mPrivateData;           /* the file's private data */
  int32_t mSize;                /* first call: out, the profile's bytes; second call: in, that size */
  void* mData;                  /* first call: null; second call: the block the plug-in fills */
  ksSDKString mName;            /* out: the profile's name (UTF-8); the host frees it */
} ksColorProfileRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksPixelFormatRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksPixelFormatRecord, mPixelFormat, 8);
WF_PLUGIN_CHECK_SIZE(ksPixelFormatRecord, 12);

WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mInstanceData, 8);
WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mPixelFormat, 16);
WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mSizesSoFar, 20);
WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mWidth, 24);
WF_PLUGIN_CHECK_OFFSET(ksFrameSizeRecord, mHeight, 28);
WF_PLUGIN_CHECK_SIZE(ksFrameSizeRecord, 32);

WF_PLUGIN_CHECK_OFFSET(ksColorProfileRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksColorProfileRecord, mSize, 8);
WF_PLUGIN_CHECK_OFFSET(ksColorProfileRecord, mData, 12);
WF_PLUGIN_CHECK_OFFSET(ksColorProfileRecord, mName, 20);
WF_PLUGIN_CHECK_SIZE(ksColorProfileRecord, 36);

/* ------------------------------------------------------------------------------------------ */
/* Records of the audio reads                                                                 */
/* ------------------------------------------------------------------------------------------ */

/* kImpSel_ImportAudio, kImpSel_ResetSequentialAudio and kImpSel_GetSequentialAudio: p1 = the file
 * reference, p2 = a ksAudioReadRecord; kImpSel_GetPeakAudio: p1 = the file reference, p2 = a
 * ksPeakReadRecord. Both are zeroed by the host before it fills them. Buffers are channel-planar: one
 * array of 32-bit floats per channel, as many channels as the file-info record reported. */
enum { kImpAudioPosition_Continue = -1 }; /* ksAudioReadRecord.mPosition: go on where the last read ended */

#pragma pack(push, 1)

typedef struct ksAudioReadRecord {
  int64_t mPosition;            /* first sample frame; sequential reads: 0 restarts, or kImpAudioPosition_Continue */
  uint32_t mFrameCount;         /* frames to deliver into every channel */
  float** mChannels;            /* the channels' arrays of mFrameCount floats */
  void* mPrivateData;           /* the file's private data */
  const void* mMediaData;       /* bytes of the media's private data; null when it has none */
} ksAudioReadRecord;

typedef struct ksPeakReadRecord {
  void* mPrivateData;           /* the file's private data */
  const void* mMediaData;       /* bytes of the media's private data; null when it has none */
  int64_t mStartFrame;          /* first sample frame of the first peak */
  float mPeakRate;              /* peaks per second */
  uint32_t mPeakCount;          /* peaks per channel */
  float** mMaxima;              /* per channel, mPeakCount floats: each peak's maximum, within -1 to 1 */
  float** mMinima;              /* per channel, mPeakCount floats: each peak's minimum, within -1 to 1 */
} ksPeakReadRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksAudioReadRecord, mPosition, 0);
WF_PLUGIN_CHECK_OFFSET(ksAudioReadRecord, mFrameCount, 8);
WF_PLUGIN_CHECK_OFFSET(ksAudioReadRecord, mChannels, 12);
WF_PLUGIN_CHECK_OFFSET(ksAudioReadRecord, mPrivateData, 20);
WF_PLUGIN_CHECK_OFFSET(ksAudioReadRecord, mMediaData, 28);
WF_PLUGIN_CHECK_SIZE(ksAudioReadRecord, 36);

WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mMediaData, 8);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mStartFrame, 16);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mPeakRate, 24);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mPeakCount, 28);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mMaxima, 32);
WF_PLUGIN_CHECK_OFFSET(ksPeakReadRecord, mMinima, 40);
WF_PLUGIN_CHECK_SIZE(ksPeakReadRecord, 48);

/* kImpSel_GetPluginID, a static selector: p1 = ksPluginIDRecord*, p2 = 0. The plug-in writes the ID
 * of the media at the path (for example of its content) as Guid text, 8-4-4-4-12 hex digits without
 * braces, zero-terminated within the field. kImpErr_Unsupported: it has none. */
#pragma pack(push, 1)

typedef struct ksPluginID {
  char mText[37];
} ksPluginID;

typedef struct ksPluginIDRecord {
  const ksUTF16Char* mPath;     /* normalized, zero-terminated */
  ksPluginID mPluginID;         /* in: the null Guid's text */
} ksPluginIDRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_SIZE(ksPluginID, 37);
WF_PLUGIN_CHECK_OFFSET(ksPluginIDRecord, mPath, 0);
WF_PLUGIN_CHECK_OFFSET(ksPluginIDRecord, mPluginID, 8);
WF_PLUGIN_CHECK_SIZE(ksPluginIDRecord, 45);

/* Analysis: kImpSel_AnalysisText and kImpSel_DataRateAnalysis, generic instance calls with
 * p1 = the file reference and p2 = the record. */
/* The time format of ksAnalysisRecord.mTimeFormat: how the plug-in should show times in its text. */
enum {
  kImpTimeFormat_24Timecode = 100,
  kImpTimeFormat_25Timecode = 101,
  kImpTimeFormat_2997DropTimecode = 102,
  kImpTimeFormat_2997NonDropTimecode = 103,
  kImpTimeFormat_30Timecode = 104,
  kImpTimeFormat_50Timecode = 105,
  kImpTimeFormat_5994DropTimecode = 106,
  kImpTimeFormat_5994NonDropTimecode = 107,
  kImpTimeFormat_60Timecode = 108,
  kImpTimeFormat_Frames = 109,
  kImpTimeFormat_23976Timecode = 110,
  kImpTimeFormat_16mmFeetFrames = 111,
  kImpTimeFormat_35mmFeetFrames = 112,
  kImpTimeFormat_AudioSamples = 200,
  kImpTimeFormat_AudioMs = 201
};

enum {
  kImpAnalysisFirstBufferSize = 32767,      /* bytes of the text buffer in the first call */
  kImpAnalysisMaxBufferSize = 16 * 1024 * 1024 /* the host refuses to make larger buffers */
};

/* Bit 31 of ksDataRateEntry.mLength: a flag of the plug-in's own; bits 0 to 30 are the length. */
#define kImpDataRateFlag 0x80000000u

#pragma pack(push, 1)

/* kImpSel_AnalysisText. The text is 8-bit, lines separated by line feeds, ended by a zero byte. When
 * the text needs more room the plug-in writes the size it needs into mBufferSize and the host calls
 * again with a buffer of that size. */
typedef struct ksAnalysisRecord {
  void* mPrivateData;
  const void* mPrefs;           /* the caller's preferences, or null */
  int32_t mBufferSize;          /* in: bytes of mBuffer; out: bytes needed */
  char* mBuffer;
  int32_t mTimeFormat;          /* kImpTimeFormat_* */
} ksAnalysisRecord;

/* kImpSel_DataRateAnalysis. The first call has no buffer and size 0: the plug-in writes the size it
 * needs; the second call has a zeroed buffer of that size for ksDataRateEntry records. */
typedef struct ksDataRateRecord {
  void* mPrivateData;
  const void* mPrefs;           /* the caller's preferences, or null */
  int32_t mBufferSize;
  char* mBuffer;
  uint32_t mValue;              /* out: handed to the caller as it is */
} ksDataRateRecord;

/* One entry of the data-rate buffer, little-endian. */
typedef struct ksDataRateEntry {
  uint32_t mLength;             /* frames x the video sample size in bits 0 to 30; bit 31 kImpDataRateFlag */
  uint32_t mValue;
} ksDataRateEntry;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksAnalysisRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksAnalysisRecord, mPrefs, 8);
WF_PLUGIN_CHECK_OFFSET(ksAnalysisRecord, mBufferSize, 16);
WF_PLUGIN_CHECK_OFFSET(ksAnalysisRecord, mBuffer, 20);
WF_PLUGIN_CHECK_OFFSET(ksAnalysisRecord, mTimeFormat, 28);
WF_PLUGIN_CHECK_SIZE(ksAnalysisRecord, 32);
WF_PLUGIN_CHECK_OFFSET(ksDataRateRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksDataRateRecord, mPrefs, 8);
WF_PLUGIN_CHECK_OFFSET(ksDataRateRecord, mBufferSize, 16);
WF_PLUGIN_CHECK_OFFSET(ksDataRateRecord, mBuffer, 20);
WF_PLUGIN_CHECK_OFFSET(ksDataRateRecord, mValue, 28);
WF_PLUGIN_CHECK_SIZE(ksDataRateRecord, 32);
WF_PLUGIN_CHECK_OFFSET(ksDataRateEntry, mLength, 0);
WF_PLUGIN_CHECK_OFFSET(ksDataRateEntry, mValue, 4);
WF_PLUGIN_CHECK_SIZE(ksDataRateEntry, 8);

/* ------------------------------------------------------------------------------------------ */
/* Metadata blocks, legacy time info and deleting a media file                                */
/* ------------------------------------------------------------------------------------------ */

/* kImpSel_GetMetaData: p1 = file reference, p2 = ksMetaDataRecord*. The host asks twice: first with
 * mSize 0 and no buffer, when the plug-in writes the block's size (0: no such block); then with a
 * buffer of that size, which the plug-in fills. kImpErr_Unsupported: the plug-in has no metadata
 * blocks at all, and the host asks no more. */
#pragma pack(push, 1)

typedef struct ksMetaDataRecord {
  void* mPrivateData;
  const char* mPrefs;           /* the preferences data, or null */
  uint32_t mType;               /* four-character type, first character in the most significant byte */
  uint32_t mSize;               /* in/out */
  char* mBuffer;                /* null in the sizing call */
} ksMetaDataRecord;

/* The block types the host reads. */
enum {
  kImpMetaData_Fiel = 0x4669656C,   /* 'Fiel': ksFielBlock */
  kImpMetaData_FIEL = 0x4649454C,   /* 'FIEL': ksFIELBlock */
  kImpMetaData_Mocc = 0x4D6F6363,   /* 'Mocc': progressive frames; the content is not read */
  kImpMetaData_ALFA = 0x414C4641,   /* 'ALFA': ksALFABlock */
  kImpMetaData_Scenes = 0x4E577363  /* 'NWsc': ksSceneBlockHeader, then ksSceneEntry items */
};

typedef struct ksFielBlock {
  uint8_t mUnused0[2];
  int32_t mFieldValue;          /* 0 progressive, 1 upper field first, other lower field first */
} ksFielBlock;

typedef struct ksFIELBlock {
  uint8_t mUnused0[6];
  int32_t mInterlaced;          /* 1: the frames have fields */
  int32_t mDominance;           /* 0 upper field first, other lower field first */
  uint8_t mUnused14[4];
} ksFIELBlock;

enum { kImpALFA_Inverted = 0x2 }; /* ksALFABlock.mFlags */

/* Alpha kinds of ksALFABlock.mKind. */
enum {
  kImpALFA_Straight = 0,
  kImpALFA_Premultiplied = 1,   /* over the matte colour */
  kImpALFA_Ignore = 2,          /* the channel holds no transparency */
  kImpALFA_None = 3
};

typedef struct ksALFABlock {
  uint8_t mUnused0[2];
  uint8_t mFlags;
  uint8_t mUnused3[3];
  uint8_t mMatte[3];            /* c0, c1, c2: the colour c2 * 65536 + c1 * 256 + c0 */
  uint8_t mKind;
} ksALFABlock;

/* Times of scenes in time-scale units; a block shorter than one entry after the header has none. */
typedef struct ksSceneBlockHeader {
  int32_t mScale;
  int32_t mSampleSize;          /* time-scale units per frame */
} ksSceneBlockHeader;

typedef struct ksSceneEntry {
  int32_t mStart;
  int32_t mDuration;
} ksSceneEntry;

/* kImpSel_GetTimeInfo: p1 = file reference, p2 = ksTimeInfoRecord*. The host zeroes the record
 * after the preferences pointer; the plug-in writes zero-terminated 8-bit texts. A time scale of 0
 * means the file's own frame rate. */
enum {
  kImpTimecodeLength = 18,
  kImpTapeNameLength = 40,
  kImpLogCommentLength = 256
};

typedef struct ksTimeInfoRecord {
  void* mPrivateData;
  const char* mPrefs;           /* the preferences data, or null */
  char mStartTimecode[kImpTimecodeLength];
  int32_t mStartScale;
  int32_t mStartSampleSize;
  char mAltTimecode[kImpTimecodeLength];
  int32_t mAltScale;
  int32_t mAltSampleSize;
  char mTapeName[kImpTapeNameLength];
  char mAltTapeName[kImpTapeNameLength];
  char mLogComment[kImpLogCommentLength];
  int32_t mHostVersion;         /* the host writes 1 */
} ksTimeInfoRecord;

/* kImpSel_DeleteFile, a static selector: p1 = ksDeleteFileRecord*, p2 = 0. Asked only of a plug-in
 * whose start record set mCanDelete. */
typedef struct ksDeleteFileRecord {
  int32_t mFileType;
  const ksUTF16Char* mPath;     /* normalized, zero-terminated */
} ksDeleteFileRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksMetaDataRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksMetaDataRecord, mPrefs, 8);
WF_PLUGIN_CHECK_OFFSET(ksMetaDataRecord, mType, 16);
WF_PLUGIN_CHECK_OFFSET(ksMetaDataRecord, mSize, 20);
WF_PLUGIN_CHECK_OFFSET(ksMetaDataRecord, mBuffer, 24);
WF_PLUGIN_CHECK_SIZE(ksMetaDataRecord, 32);
WF_PLUGIN_CHECK_OFFSET(ksFielBlock, mFieldValue, 2);
WF_PLUGIN_CHECK_SIZE(ksFielBlock, 6);
WF_PLUGIN_CHECK_OFFSET(ksFIELBlock, mInterlaced, 6);
WF_PLUGIN_CHECK_OFFSET(ksFIELBlock, mDominance, 10);
WF_PLUGIN_CHECK_SIZE(ksFIELBlock, 18);
WF_PLUGIN_CHECK_OFFSET(ksALFABlock, mFlags, 2);
WF_PLUGIN_CHECK_OFFSET(ksALFABlock, mMatte, 6);
WF_PLUGIN_CHECK_OFFSET(ksALFABlock, mKind, 9);
WF_PLUGIN_CHECK_SIZE(ksALFABlock, 10);
WF_PLUGIN_CHECK_OFFSET(ksSceneBlockHeader, mSampleSize, 4);
WF_PLUGIN_CHECK_SIZE(ksSceneBlockHeader, 8);
WF_PLUGIN_CHECK_OFFSET(ksSceneEntry, mDuration, 4);
WF_PLUGIN_CHECK_SIZE(ksSceneEntry, 8);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mPrefs, 8);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mStartTimecode, 16);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mStartScale, 34);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mStartSampleSize, 38);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mAltTimecode, 42);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mAltScale, 60);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mAltSampleSize, 64);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mTapeName, 68);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mAltTapeName, 108);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mLogComment, 148);
WF_PLUGIN_CHECK_OFFSET(ksTimeInfoRecord, mHostVersion, 404);
WF_PLUGIN_CHECK_SIZE(ksTimeInfoRecord, 408);
WF_PLUGIN_CHECK_OFFSET(ksDeleteFileRecord, mPath, 4);
WF_PLUGIN_CHECK_SIZE(ksDeleteFileRecord, 12);

/* ------------------------------------------------------------------------------------------ */
/* The "IMPT" resource                                                                        */
/* ------------------------------------------------------------------------------------------ */

/* Shared objects have no resources, so a plug-in exports resource "IMPT" 1000 as a byte array and
 * its length. The host looks both up with dlsym. A resource of exactly 4 bytes is the draw type as
 * a little-endian 32-bit number; a longer one (6 bytes at least) holds it at bytes 2 to 5. A
 * plug-in without the resource is not loaded. Use one of the macros below once, at file scope. */
enum {
  kImptDrawTypeSize = 4,        /* a resource of exactly this size is the draw type */
  kImptLongResourceMinSize = 6, /* a longer resource needs at least this size ... */
  kImptLongDrawTypeOffset = 2   /* ... and holds the draw type here */
};

#define WF_IMPT_RESOURCE_SYMBOL "WrenfoldResource_IMPT_1000"
#define WF_IMPT_RESOURCE_SIZE_SYMBOL "WrenfoldResource_IMPT_1000_Size"

#ifdef __cplusplus
extern "C" {
#endif
WF_PLUGIN_VISIBLE extern const unsigned char WrenfoldResource_IMPT_1000[];
WF_PLUGIN_VISIBLE extern const uint32_t WrenfoldResource_IMPT_1000_Size;
#ifdef __cplusplus
}
#endif

/* The resource as given bytes: WF_DECLARE_IMPT_RESOURCE(0, 0, 'W', 'F', 'T', 'S'). */
#define WF_DECLARE_IMPT_RESOURCE(...)                                                      \
  WF_PLUGIN_API const unsigned char WrenfoldResource_IMPT_1000[] = {__VA_ARGS__};         \
  WF_PLUGIN_API const uint32_t WrenfoldResource_IMPT_1000_Size =                           \
      (uint32_t)sizeof(WrenfoldResource_IMPT_1000)

/* The 4-byte form from a 32-bit draw type. */
#define WF_DECLARE_IMPT_DRAW_TYPE(drawType)                                             \
  WF_DECLARE_IMPT_RESOURCE((unsigned char)((uint32_t)(drawType) & 0xFFu),               \
                           (unsigned char)(((uint32_t)(drawType) >> 8) & 0xFFu),        \
                           (unsigned char)(((uint32_t)(drawType) >> 16) & 0xFFu),       \
                           (unsigned char)(((uint32_t)(drawType) >> 24) & 0xFFu))

/* ------------------------------------------------------------------------------------------ */
/* Plug-in suite record and host suites                                                       */
/* ------------------------------------------------------------------------------------------ */

/* ksImportHostRecord.mPluginSuites points to this record. Only the utility table is in use. */
typedef int32_t (*ksFileFilterFunc)(uint32_t inKind, char* ioBuffer, uint32_t inSize);

#pragma pack(push, 1)

/* Kinds of the file-filter callback: the file classes of the host's file suite, counted from 1. */
enum { kKsFilterKind_Still = 1, kKsFilterKind_Audio = 2, kKsFilterKind_Movie = 3, kKsFilterKind_AllMedia = 4 };

typedef struct ksUtilityFuncs {
  void* mReserved[8];
  /* Copies the host's open-dialog filter of a kind (kKsFilterKind_*) into the buffer: descriptions
   * and patterns separated by zero bytes. Answers 0, or -1 when the kind is unknown or the buffer is
   * not longer than the filter. */
  ksFileFilterFunc mGetFileFilter;
} ksUtilityFuncs;

typedef struct ksPluginSuites {
  int32_t mReserved0;
  void* mReserved4;
  void* mReserved12;
  void* mReserved20;
  ksUtilityFuncs* mUtilityFuncs; /* null when the host offers none */
} ksPluginSuites;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksUtilityFuncs, mGetFileFilter, 64);
WF_PLUGIN_CHECK_SIZE(ksUtilityFuncs, 72);
WF_PLUGIN_CHECK_OFFSET(ksPluginSuites, mUtilityFuncs, 28);
WF_PLUGIN_CHECK_SIZE(ksPluginSuites, 36);

/* Host suites are tables of C functions acquired by name and version through the basic suite. Every
 * suite function answers one of these numbers or a suite's own. */
typedef int32_t ksSuiteError;
#define kKsSuiteErr_None ((ksSuiteError)0)
#define kKsSuiteErr_Failure ((ksSuiteError)0x80000000u)
#define kKsSuiteErr_BadParameter ((ksSuiteError)0x80000001u)
#define kKsSuiteErr_SuiteNotFound ((ksSuiteError)0x80010000u)
#define kKsSuiteErr_VersionNotFound ((ksSuiteError)0x80010001u)

typedef struct ksBasicSuite {
  /* Sets *outSuite to the table of the suite, or to null with an error. */
  ksSuiteError (*AcquireSuite)(const char* inName, int32_t inVersion, const void** outSuite);
  ksSuiteError (*ReleaseSuite)(const char* inName, int32_t inVersion);
} ksBasicSuite;

/* The host's file suite: open-dialog filters and extension lists of importable media, as 8-bit text.
 * File classes: 0 still images, 1 audio, 2 movies, 3 all supported media. */
#define kKsFileSuiteName "Kestrel File Suite"
#define kKsFileSuiteErr_BufferTooSmall ((ksSuiteError)0x80040000u)
#define kKsFileSuiteErr_UnknownFileClass ((ksSuiteError)0x80040001u)

enum { kKsFileClass_Still = 0, kKsFileClass_Audio = 1, kKsFileClass_Movie = 2, kKsFileClass_AllMedia = 3 };

WF_PLUGIN_STATIC_ASSERT(kKsFilterKind_Still == kKsFileClass_Still + 1 && kKsFilterKind_Audio == kKsFileClass_Audio + 1 &&
                            kKsFilterKind_Movie == kKsFileClass_Movie + 1 &&
                            kKsFilterKind_AllMedia == kKsFileClass_AllMedia + 1,
                        "a filter kind is its file class + 1");

typedef struct ksFileSuite1 {
  /* The filter's length in bytes, its final zero byte included. */
  ksSuiteError (*GetFileFilterLength)(int32_t inFileClass, int32_t* outLength);
  /* Copies the filter and its final zero byte; the buffer must be longer than the filter. */
  ksSuiteError (*GetFileFilter)(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer);
} ksFileSuite1;

typedef struct ksFileSuite2 {
  ksSuiteError (*GetFileFilterLength)(int32_t inFileClass, int32_t* outLength);
  ksSuiteError (*GetFileFilter)(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer);
  /* The extensions, each followed by ";" ("AIF;WAV;"), the same way. */
  ksSuiteError (*GetFileExtensionsLength)(int32_t inFileClass, int32_t* outLength);
  ksSuiteError (*GetFileExtensions)(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer);
} ksFileSuite2;

/* --- deferred processing, file registration and the importer file manager ---------------- */

/* kImpSel_DeferredProcessing, an instance selector: p1 = ksDeferredProcessingRecord*, p2 = 0. One
 * step of work the plug-in asked for through the deferred processing suite. */
#pragma pack(push, 1)

typedef struct ksDeferredProcessingRecord {
  void* mPrivateData;         /* the instance's private data, written before each step */
  float mProgress;            /* -1 in; 0 or more reports progress */
  uint8_t mRefreshRequested;  /* 0 before the first step; once set it stays set for the run */
  uint8_t mMoreWork;          /* 0 in; 1 asks for another step */
} ksDeferredProcessingRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksDeferredProcessingRecord, mPrivateData, 0);
WF_PLUGIN_CHECK_OFFSET(ksDeferredProcessingRecord, mProgress, 8);
WF_PLUGIN_CHECK_OFFSET(ksDeferredProcessingRecord, mRefreshRequested, 12);
WF_PLUGIN_CHECK_OFFSET(ksDeferredProcessingRecord, mMoreWork, 13);
WF_PLUGIN_CHECK_SIZE(ksDeferredProcessingRecord, 14);

/* An answer of the open or file-info selectors: the file is damaged (refreshing a changed file that
 * gives it fails with 0xA00C012E). */
enum { kImpErr_BadMediaFile = 31 };

/* Answers of the open selector that say why the file did not open, where kImpErr_NotMyFormat would
 * send the user looking for another importer. */
enum {
  kImpErr_FileOpenFailed = 7,     /* missing, not readable, or not a regular file */
  kImpErr_FileReadFailed = 8,     /* reading it failed */
  kImpErr_UnsupportedEncoding = 9 /* a format of the plug-in's, in an encoding it does not read */
};

/* What the deferred processing, importer file manager and KPix cache suites answer when the host
 * failed inside the call. */
#define kKsSuiteErr_HostException ((ksSuiteError)-1)

/* The importer ID of these suites is the callback instance ID of the open and file-info records. */
#define kKsDeferredProcessingSuiteName "Kestrel Deferred Processing Suite"
typedef struct ksDeferredProcessingSuite1 {
  /* Asks for deferred work on the instance (file) index; the second value is not used. */
  ksSuiteError (*QueueDeferredProcessing)(int32_t inImporterID, uint32_t inIndex, uint32_t inUnused);
  ksSuiteError (*SetIsPending)(int32_t inImporterID, uint8_t inPending);
} ksDeferredProcessingSuite1;

/* Names and paths are 8-bit text in the system's code page. */
#define kKsFileRegistrationSuiteName "Kestrel File Registration Suite"
typedef struct ksFileRegistrationSuite1 {
  ksSuiteError (*SetDependency)(int32_t inImporterID, const char* inName, const char* inPath);
  /* Copies the path and its final zero byte; kKsSuiteErr_Failure when there is none or it does not fit. */
  ksSuiteError (*GetDependency)(int32_t inImporterID, const char* inName, char* outPath, uint32_t inBufferSize);
  ksSuiteError (*DeleteDependency)(int32_t inImporterID, const char* inName);
} ksFileRegistrationSuite1;

#define kKsImporterFileManagerSuiteName "Importer File Manager Suite"
typedef struct ksImporterFileManagerSuite2 {
  /* How many files the stream (instance) keeps open. */
  ksSuiteError (*SetStreamFileCount)(int32_t inImporterID, int32_t inStreamIndex, int32_t inFileCount);
  /* Reports a path to the host later; answers at once. */
  ksSuiteError (*NotifyFilePath)(const ksUTF16Char* inPath);
} ksImporterFileManagerSuite2;

/* ------------------------------------------------------------------------------------------ */
/* Trimming, sizes, copying and saving                                                        */
/* ------------------------------------------------------------------------------------------ */

/* Positions and lengths in these records count units of sample size / scale seconds. Every
 * record is cleared by the host before it sets the fields; paths are zero-terminated UTF-16. */

/* The host's progress function handed along with a trim, copy or save: answers kImpProgress_Continue
 * to go on, kImpProgress_Cancel when the user cancelled (the plug-in then stops and removes what it
 * wrote), -1 when the host's progress report failed. inData is the record's mProgressData. */
typedef int32_t (*ksImportProgressFunc)(int32_t inDone, int32_t inTotal, void* inData);
enum { kImpProgress_Cancel = 0, kImpProgress_Continue = 1 };

/* Answers of the trim selectors besides kImpErr_None and kImpErr_OutOfMemory. */
enum {
  kImpErr_CannotTrim = 20,          /* kImpSel_CheckTrim: the range cannot be cut (as kImpErr_Unsupported) */
  kImpErr_TrimRefused = 21,         /* kImpSel_TrimFile: the plug-in will not trim this file */
  kImpErr_TrimRangeInvalid = 22     /* kImpSel_TrimFile: the range lies outside the media */
};

/* Units of the destination buffer of kImpSel_PrepareCopy, its terminating zero included. */
enum { kImportCopyPathLength = 2048 };

#pragma pack(push, 1)

/* kImpSel_CalcSize; p1 = this record, p2 = ksFileRecord*. Start and duration 0 ask for the whole
 * file. The plug-in writes mSize (-1 before the call). */
typedef struct ksCalcSizeRecord {
  void* mPrivateData;
  void* mPrefs;                 /* the importer preferences, or null */
  int32_t mStart;
  int32_t mDuration;
  int64_t mSize;
  uint32_t mScale;
  uint32_t mSampleSize;
} ksCalcSizeRecord;

/* kImpSel_CheckTrim; p1 = this record, p2 = ksFileRecord*. The plug-in may move mTrimmedStart and
 * mTrimmedDuration (the requested values before the call) to points it can cut at. */
typedef struct ksCheckTrimRecord {
  void* mPrivateData;
  void* mPrefs;
  int32_t mRequestedStart;
  int32_t mRequestedDuration;
  int32_t mSecondFlag;
  int32_t mVideoFlag;
  int32_t mTrimmedStart;
  int32_t mTrimmedDuration;
  uint32_t mScale;
  uint32_t mSampleSize;
} ksCheckTrimRecord;

/* kImpSel_TrimFile; p1 = ksFileRecord*, p2 = this record. */
typedef struct ksTrimFileRecord {
  void* mPrivateData;
  void* mPrefs;
  int32_t mStart;
  int32_t mDuration;
  int32_t mSecondFlag;
  int32_t mVideoFlag;
  const ksUTF16Char* mDestinationPath;
  uint32_t mScale;
  uint32_t mSampleSize;
  ksImportProgressFunc mProgress;
  void* mProgressData;
} ksTrimFileRecord;

/* kImpSel_PrepareCopy; p1 = this record, p2 = 0. The plug-in may rewrite the destination buffer
 * (kImportCopyPathLength units, zero-terminated) or store a path of its own, a KsNewPtr block the
 * host frees, in mReturnedPath. */
typedef struct ksPrepareCopyRecord {
  void* mPrivateData;
  void* mPrefs;
  const ksUTF16Char* mSourcePath;
  ksUTF16Char* mDestinationBuffer;
  ksUTF16Char* mReturnedPath;
} ksPrepareCopyRecord;

/* kImpSel_CopyFile; p1 = this record, p2 = 0. */
typedef struct ksCopyFileRecord {
  void* mPrivateData;
  void* mPrefs;
  const ksUTF16Char* mSourcePath;
  const ksUTF16Char* mDestinationPath;
  ksImportProgressFunc mProgress;
  void* mProgressData;
} ksCopyFileRecord;

/* kImpSel_SaveFile (version 8 plug-ins); p1 = this record, p2 = 0. */
typedef struct ksSaveFileRecord {
  void* mPrivateData;
  void* mPrefs;
  const ksUTF16Char* mSourcePath;
  const ksUTF16Char* mDestinationPath;
  uint8_t mFlag;                /* the host's flag, 0 or 1 */
  ksImportProgressFunc mProgress;
  void* mProgressData;
} ksSaveFileRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mPrefs, 8);
WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mStart, 16);
WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mDuration, 20);
WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mSize, 24);
WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mScale, 32);
WF_PLUGIN_CHECK_OFFSET(ksCalcSizeRecord, mSampleSize, 36);
WF_PLUGIN_CHECK_SIZE(ksCalcSizeRecord, 40);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mRequestedStart, 16);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mRequestedDuration, 20);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mSecondFlag, 24);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mVideoFlag, 28);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mTrimmedStart, 32);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mTrimmedDuration, 36);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mScale, 40);
WF_PLUGIN_CHECK_OFFSET(ksCheckTrimRecord, mSampleSize, 44);
WF_PLUGIN_CHECK_SIZE(ksCheckTrimRecord, 48);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mStart, 16);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mDuration, 20);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mSecondFlag, 24);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mVideoFlag, 28);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mDestinationPath, 32);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mScale, 40);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mSampleSize, 44);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mProgress, 48);
WF_PLUGIN_CHECK_OFFSET(ksTrimFileRecord, mProgressData, 56);
WF_PLUGIN_CHECK_SIZE(ksTrimFileRecord, 64);
WF_PLUGIN_CHECK_OFFSET(ksPrepareCopyRecord, mSourcePath, 16);
WF_PLUGIN_CHECK_OFFSET(ksPrepareCopyRecord, mDestinationBuffer, 24);
WF_PLUGIN_CHECK_OFFSET(ksPrepareCopyRecord, mReturnedPath, 32);
WF_PLUGIN_CHECK_SIZE(ksPrepareCopyRecord, 40);
WF_PLUGIN_CHECK_OFFSET(ksCopyFileRecord, mSourcePath, 16);
WF_PLUGIN_CHECK_OFFSET(ksCopyFileRecord, mDestinationPath, 24);
WF_PLUGIN_CHECK_OFFSET(ksCopyFileRecord, mProgress, 32);
WF_PLUGIN_CHECK_OFFSET(ksCopyFileRecord, mProgressData, 40);
WF_PLUGIN_CHECK_SIZE(ksCopyFileRecord, 48);
WF_PLUGIN_CHECK_OFFSET(ksSaveFileRecord, mSourcePath, 16);
WF_PLUGIN_CHECK_OFFSET(ksSaveFileRecord, mDestinationPath, 24);
WF_PLUGIN_CHECK_OFFSET(ksSaveFileRecord, mFlag, 32);
WF_PLUGIN_CHECK_OFFSET(ksSaveFileRecord, mProgress, 33);
WF_PLUGIN_CHECK_OFFSET(ksSaveFileRecord, mProgressData, 41);
WF_PLUGIN_CHECK_SIZE(ksSaveFileRecord, 49);

/* ------------------------------------------------------------------------------------------ */
/* Plug-in runtime (libwf_pluginrt.so)                                                        */
/* ------------------------------------------------------------------------------------------ */

/* Memory blocks that cross between plug-in and host: a block one side allocates the other may
 * measure and free. KsNewPtr answers null when memory runs out; a size of 0 gives a valid block.
 * KsGetPtrSize answers the size asked for, 0 for null or a pointer KsNewPtr did not make.
 * KsDisposePtr accepts null and ignores a pointer KsNewPtr did not make. */
WF_PLUGIN_API char* KsNewPtr(uint32_t inSize);
WF_PLUGIN_API uint32_t KsGetPtrSize(const char* inPtr);
WF_PLUGIN_API void KsDisposePtr(char* inPtr);

/* SDK strings: texts handed between plug-in and host as a ksSDKString handle. KsSDKStringNew copies
 * inLength bytes of UTF-8 text into a new handle (all zero on failure) and answers 0 or
 * kImpErr_OutOfMemory. KsSDKStringGetText copies at most inCapacity bytes of the text, without a
 * terminator, and answers the text's length, or -1 for a handle that names no text. KsSDKStringDispose
 * frees the text; a handle that names none is ignored. */
WF_PLUGIN_API int32_t KsSDKStringNew(const char* inText, uint32_t inLength, ksSDKString* outString);
WF_PLUGIN_API int32_t KsSDKStringGetText(const ksSDKString* inString, char* outText, uint32_t inCapacity);
WF_PLUGIN_API void KsSDKStringDispose(const ksSDKString* inString);

/* The class-data functions the host hands out in ksClassDataFuncs. */
WF_PLUGIN_API int32_t SetClassData(uint32_t inClassID, void* inData);
WF_PLUGIN_API void* GetClassData(uint32_t inClassID);

/* The basic suite through which plug-ins acquire host suites; null until the host has started.
 * KsSetBasicSuite is the host's: it installs the suite at its start-up. */
WF_PLUGIN_API const ksBasicSuite* KsGetBasicSuite(void);
WF_PLUGIN_API void KsSetBasicSuite(const ksBasicSuite* inSuite);

/* ------------------------------------------------------------------------------------------ */
/* Pixel buffers (KPix) and their wrappers                                                    */
/* ------------------------------------------------------------------------------------------ */

/* A KPix is a pixel buffer: packed rows of pixels in one of the formats below, top row first. The
 * host hands KPix handles to the plug-in for frames it reads into, and a plug-in makes its own with
 * kpixNew to return a frame it decoded (kImpSel_GetSourceVideo, the asynchronous reader, the KPix
 * cache suite). A KPix given to the host or put into a cache is never written again. */
typedef struct KPix KPix;

/* Pixel formats as the plug-in sees them: four characters in memory order. */
#define WF_SDK_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define kKsPixelFormat_BGRA_4444_8u WF_SDK_FOURCC('b', 'g', 'r', 'a')  /* bytes B, G, R, A */
#define kKsPixelFormat_BGRA_4444_16u WF_SDK_FOURCC('b', 'g', '1', '6') /* uint16_t B, G, R, A, 0-65535 */
#define kKsPixelFormat_BGRA_4444_32f WF_SDK_FOURCC('b', 'g', 'r', 'f') /* float B, G, R, A, 0-1 */
#define kKsPixelFormat_VUYA_4444_8u WF_SDK_FOURCC('v', 'u', 'y', 'a')  /* bytes V, U, Y, A; BT.601 video range */
#define kKsPixelFormat_VUYA_4444_32f WF_SDK_FOURCC('v', 'u', 'y', 'f') /* float V, U (-0.5-0.5), Y (0-1), A */
/* The two VUYA formats with the BT.709 matrix. */
#define kKsPixelFormat_VUYA_4444_8u_709 WF_SDK_FOURCC('v', 'u', 'y', '7')
#define kKsPixelFormat_VUYA_4444_32f_709 WF_SDK_FOURCC('v', 'u', 'f', '7')
#define kKsPixelFormat_None WF_SDK_FOURCC('b', 'a', 'd', 'f')          /* no format */

#pragma pack(push, 1)

/* A rectangle of pixels: left and top inside, right and bottom just outside. */
typedef struct ksPixRect {
  int32_t mLeft;
  int32_t mTop;
  int32_t mRight;
  int32_t mBottom;
} ksPixRect;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksPixRect, mLeft, 0);
WF_PLUGIN_CHECK_OFFSET(ksPixRect, mTop, 4);
WF_PLUGIN_CHECK_OFFSET(ksPixRect, mRight, 8);
WF_PLUGIN_CHECK_OFFSET(ksPixRect, mBottom, 12);
WF_PLUGIN_CHECK_SIZE(ksPixRect, 16);

/* Answers of the pixel-buffer calls. */
enum {
  kKsPixErr_None = 0,
  kKsPixErr_BadParameter = -1,
  kKsPixErr_OutOfMemory = -2,
  kKsPixErr_NotLocked = -3,
  kKsPixErr_NoHost = -4       /* the host's frame library has not started */
};

/* Makes a buffer of inWidth x inHeight pixels (both 1 or more) of an SDK pixel format above; its
 * pixels are undefined. *outPix is null on failure. */
WF_PLUGIN_API int32_t kpixNew(int32_t inWidth, int32_t inHeight, uint32_t inPixelFormat, KPix** outPix);
/* Gives up the caller's handle; the host may keep the pixels behind it. Accepts null. A handle is
 * checked on every call: one already disposed names no buffer and is answered as null is. */
WF_PLUGIN_API void kpixDispose(KPix* inPix);
/* Address of the first pixel of the top row; null for a null handle. */
WF_PLUGIN_API char* kpixGetPixels(KPix* inPix);
/* Bytes from one row to the next; negative would mean rows run upwards. 0 for a null handle. */
WF_PLUGIN_API int32_t kpixGetRowbytes(KPix* inPix);
/* {0, 0, width, height}; all 0 for a null handle. */
WF_PLUGIN_API void kpixGetBounds(KPix* inPix, ksPixRect* outBounds);
/* The SDK pixel format; kKsPixelFormat_None for a null handle. */
WF_PLUGIN_API uint32_t kpixGetPixelFormat(KPix* inPix);
/* Pixels stay where they are while locked; locks nest, each lock wants its unlock. */
WF_PLUGIN_API int32_t kpixLockPixels(KPix* inPix);
WF_PLUGIN_API int32_t kpixUnlockPixels(KPix* inPix);

/* A wrapper names a rectangle of a KPix by a small number, so that it fits a 16-bit record field;
 * 0 is no wrapper. Numbers of disposed wrappers are used again. The KPix must outlive its wrapper. */
typedef uint16_t ksPixWrapper;
enum { kKsPixWrapper_None = 0, kKsPixWrapper_Dispose = 1 };

/* Wraps the rectangle, which must lie inside the buffer and not be empty; inReserved is 0. On
 * failure *outWrapper is kKsPixWrapper_None. */
WF_PLUGIN_API int32_t pwNew(ksPixWrapper* outWrapper, const ksPixRect* inRect, KPix* inPix, int32_t inReserved);
/* The wrapped KPix; null for a number that names no wrapper. */
WF_PLUGIN_API KPix* pwGetKPix(ksPixWrapper inWrapper);
/* The wrapped rectangle; all 0 for a number that names no wrapper. */
WF_PLUGIN_API void pwGetRect(ksPixWrapper inWrapper, ksPixRect* outRect);
/* Frees the wrapper, not its KPix; pass kKsPixWrapper_Dispose. Ignores a number that names none. */
WF_PLUGIN_API void pwDispose(ksPixWrapper inWrapper, int32_t inMode);

/* ------------------------------------------------------------------------------------------ */
/* Drawing a frame (kImpSel_GetFrame) and titles that roll or crawl                           */
/* ------------------------------------------------------------------------------------------ */

/* kImpSel_GetFrame: p1 = the file reference, p2 = a ksImportImageRecord, zeroed by the host and
 * filled from the frame the plug-in draws into. Frame numbers are frames at the scale (frames per
 * second times the sample size) times the sample size: in continuous time the scale is 1000 and the
 * sample size 1, so they are milliseconds. In field mode the scale and the numbers are doubled and
 * the host asks twice, one field each time, at the frame number and one sample size later (earlier
 * when playing in reverse), and interleaves the two pictures row by row. */
enum { kImpImageFlag_LowQuality = 0x8, kImpImageFlag_FieldMode = 0x10 };
enum { kImpImageField_None = 0, kImpImageField_Upper = 1, kImpImageField_Lower = 2 };

#pragma pack(push, 1)

typedef struct ksImportImageRecord {
  int32_t mReserved0;           /* 0 */
  int32_t mDestWidth;
  int32_t mDestHeight;
  int32_t mDestLeft;
  int32_t mDestTop;
  int32_t mSourceWidth;         /* the destination's size and origin again */
  int32_t mSourceHeight;
  int32_t mSourceLeft;
  int32_t mSourceTop;
  uint8_t mReserved36[8];       /* 0 */
  int32_t mRowBytes;            /* 0 when the host frame has no memory layout */
  char* mPixels;                /* pixel (left, top) */
  int32_t mPixelBytes;          /* row bytes times height */
  uint32_t mPixelFormat;        /* kKsPixelFormat_* */
  uint32_t mFlags;              /* kImpImageFlag_* */
  int32_t mField;               /* kImpImageField_* */
  int32_t mScale;
  int32_t mSampleSize;
  int32_t mSecondFrame;
  int32_t mThirdFrame;
  int32_t mFrame;               /* the frame to draw */
  void* mPrivateData;           /* the file's private data */
  const void* mInstanceData;    /* the caller's instance data, or null */
  int32_t mReserved108[4];      /* -1 */
  int32_t mHasMatrix;           /* 1: mMatrix and mMatrixDest hold a transform */
  float mMatrix[9];             /* row by row */
  ksPixRect mMatrixDest;
  uint8_t mReserved180[64];     /* 0 */
  KPix* mPix;                   /* the buffer drawn into */
  ksPixWrapper mPixWrapper;     /* its wrapper */
} ksImportImageRecord;

/* kImpSel_GetRollCrawlInfo: p1 = a ksRollCrawlInfoRecord, p2 = 0; answers 0 when it filled it. */
enum {
  kImpRollCrawlFlag_First = 1 << 0,
  kImpRollCrawlFlag_Second = 1 << 3,
  kImpRollCrawlFlag_Third = 1 << 1,
  kImpRollCrawlFlag_Fourth = 1 << 2
};

typedef struct ksRollCrawlInfoRecord {
  void* mPrivateData;
  const void* mInstanceData;    /* or null */
  uint32_t mFlags;              /* out: kImpRollCrawlFlag_* */
  int32_t mValues[5];           /* out */
} ksRollCrawlInfoRecord;

/* kImpSel_RenderRollCrawl: p1 = a ksRollCrawlFrameRecord, p2 = 0; the plug-in draws straight into
 * the host's pixels and answers 0. */
typedef struct ksRollCrawlFrameRecord {
  void* mPrivateData;
  const void* mInstanceData;    /* or null */
  int32_t mValue;               /* the host's argument */
  int32_t mWidth;
  int32_t mHeight;
  int32_t mRowBytes;
  char* mPixels;
  uint32_t mPixelFormat;        /* kKsPixelFormat_* */
} ksRollCrawlFrameRecord;

#pragma pack(pop)

WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mDestWidth, 4);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mSourceWidth, 20);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mReserved36, 36);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mRowBytes, 44);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPixels, 48);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPixelBytes, 56);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPixelFormat, 60);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mFlags, 64);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mField, 68);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mScale, 72);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mSampleSize, 76);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mSecondFrame, 80);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mThirdFrame, 84);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mFrame, 88);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPrivateData, 92);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mInstanceData, 100);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mReserved108, 108);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mHasMatrix, 124);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mMatrix, 128);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mMatrixDest, 164);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mReserved180, 180);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPix, 244);
WF_PLUGIN_CHECK_OFFSET(ksImportImageRecord, mPixWrapper, 252);
WF_PLUGIN_CHECK_SIZE(ksImportImageRecord, 254);

WF_PLUGIN_CHECK_OFFSET(ksRollCrawlInfoRecord, mInstanceData, 8);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlInfoRecord, mFlags, 16);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlInfoRecord, mValues, 20);
WF_PLUGIN_CHECK_SIZE(ksRollCrawlInfoRecord, 40);

WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mInstanceData, 8);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mValue, 16);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mWidth, 20);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mHeight, 24);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mRowBytes, 28);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mPixels, 32);
WF_PLUGIN_CHECK_OFFSET(ksRollCrawlFrameRecord, mPixelFormat, 40);
WF_PLUGIN_CHECK_SIZE(ksRollCrawlFrameRecord, 44);

/* The host side. A KPix describes pixels its owner keeps; the runtime calls inRelease (inOwner) once
 * when the KPix is disposed, and inRetain (inOwner) for every owner it hands out. The frame library
 * installs the maker behind kpixNew at its start. */
typedef struct ksPixBufferDesc {
  char* mPixels;
  int32_t mRowbytes;
  int32_t mWidth;
  int32_t mHeight;
  uint32_t mPixelFormat;
  void* mOwner;
  const void* mOwnerTag;        /* tells owners of different kinds apart */
  void (*mRelease)(void* inOwner);
  void (*mRetain)(void* inOwner);
} ksPixBufferDesc;

typedef struct ksPixBufferHost {
  int32_t (*mNew)(int32_t inWidth, int32_t inHeight, uint32_t inPixelFormat, KPix** outPix);
} ksPixBufferHost;

/* Null when memory runs out; then inRelease is not called. */
WF_PLUGIN_API KPix* KsNewPixBuffer(const ksPixBufferDesc* inDesc);
/* The owner of the KPix when its tag is inOwnerTag, else null; retained (mRetain) before a dispose on
 * another thread can release it, so the caller releases what it gets. */
WF_PLUGIN_API void* KsGetPixBufferOwner(KPix* inPix, const void* inOwnerTag);
WF_PLUGIN_API void KsSetPixBufferHost(const ksPixBufferHost* inHost);

/* ------------------------------------------------------------------------------------------ */
/* KPix cache suite                                                                           */
/* ------------------------------------------------------------------------------------------ */

/* Frames a plug-in keeps in the host's caches: of a stream of its importer (by the callback instance
 * ID and the stream index), raw frames of its importer under its own keys, and frames named by a GUID
 * text ("{...}") in the process-wide frame cache. Version 1 has the first table; versions 2 to 5 the
 * second. A look-up tries the format entries in order; a frame it hands out is a new KPix the plug-in
 * disposes. */
#define kKsKPixCacheSuiteName "Kestrel KPix Cache Suite"

/* One wanted format of a look-up. */
typedef struct ksKPixCacheFormat {
  int32_t mWidth;
  int32_t mHeight;
  uint32_t mPixelFormat; /* 0: any */
} ksKPixCacheFormat;

typedef struct ksKPixCacheSuite1 {
  ksSuiteError (*AddFrameToCache)(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame);
  ksSuiteError (*GetFrameFromCache)(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                                    const ksKPixCacheFormat* inFormats, KPix** outPix);
  ksSuiteError (*AddRawFrameToCache)(int32_t inImporterID, KPix** inPix, int32_t inKey);
  ksSuiteError (*GetRawFrameFromCache)(int32_t inImporterID, int32_t inKey, KPix** outPix);
} ksKPixCacheSuite1;

typedef struct ksKPixCacheSuite2 {
  ksSuiteError (*AddFrameToCache)(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame,
                                  const void* inPrivateData, int32_t inPrivateDataSize);
  ksSuiteError (*GetFrameFromCache)(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                                    const ksKPixCacheFormat* inFormats, KPix** outPix, const void* inPrivateData,
                                    int32_t inPrivateDataSize);
  ksSuiteError (*AddRawFrameToCache)(int32_t inImporterID, KPix** inPix, int32_t inKey);
  ksSuiteError (*GetRawFrameFromCache)(int32_t inImporterID, int32_t inKey, KPix** outPix);
  ksSuiteError (*AddNamedFrameToCache)(const char* inName, KPix** inPix);
  /* Stores null when no frame has the name. */
  ksSuiteError (*GetNamedFrameFromCache)(const char* inName, KPix** outPix);
  /* A named frame with a dependency stays until it is expired. */
  ksSuiteError (*RegisterDependencyOnFrame)(const char* inName);
  ksSuiteError (*UnregisterDependencyOnFrame)(const char* inName);
  ksSuiteError (*ExpireNamedFrame)(const char* inName);
  ksSuiteError (*ExpireAllFrames)(void);
  ksSuiteError (*AddFrameToCacheWithColorProfile)(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix,
                                                  uint32_t inFrame, const void* inPrivateData,
                                                  int32_t inPrivateDataSize, const ksSDKString* inProfileName,
                                                  const void* inProfileData, int32_t inProfileDataSize);
  ksSuiteError (*GetFrameFromCacheWithColorProfile)(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame,
                                                    int32_t inCount, const ksKPixCacheFormat* inFormats, KPix** outPix,
                                                    const void* inPrivateData, int32_t inPrivateDataSize,
                                                    const ksSDKString* inProfileName, const void* inProfileData,
                                                    int32_t inProfileDataSize);
} ksKPixCacheSuite2;

#endif /* WRENFOLD_PLUGIN_WRENFOLDIMPORTER_H */
