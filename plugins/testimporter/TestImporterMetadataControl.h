/*
 * Control interface of the test importer's metadata: the blocks it answers to selector 23, the
 * time-info record of selector 52 and what it does with selector 41 (delete), set from tables.
 * Reached with dlsym like the functions of TestImporterControl.h. An answer set for a selector with
 * TestImporter_SetAnswer, other than 0, is answered as it is and the tables are not used.
 */
#ifndef WRENFOLD_TESTIMPORTER_METADATA_CONTROL_H
#define WRENFOLD_TESTIMPORTER_METADATA_CONTROL_H

#include "TestImporterControl.h"

enum { kTestImporterMaxBlocks = 16, kTestImporterMaxBlockBytes = 256, kTestImporterMaxDeletes = 256 };

/* Forgets every block, the time-info record, the delete answers and what was seen. */
typedef void (*TestImporterMetadata_ResetFunc)(void);
/* The block of a type: the sizing call writes declaredSize (the byte count when 0), the filling call
 * copies the bytes (no more than the host's buffer holds). A type without a block gets size 0. */
typedef void (*TestImporterMetadata_SetBlockFunc)(uint32_t type, const uint8_t* bytes, uint32_t size,
                                                   uint32_t declaredSize);
/* The types of the selector-23 sizing calls (one per block asked for), in order; answers the number written (at most capacity). */
typedef int32_t (*TestImporterMetadata_GetTypesAskedFunc)(uint32_t* types, int32_t capacity);
/* Selector 52 from now on copies the record's plug-in fields (offsets 16 to 403) and answers the
 * number; null turns it off. */
typedef void (*TestImporterMetadata_SetTimeInfoFunc)(const ksTimeInfoRecord* record, int32_t answer);
/* The time-info record of the last call as the host filled it; answers 0 when 52 never came. */
typedef int32_t (*TestImporterMetadata_GetTimeInfoSeenFunc)(ksTimeInfoRecord* seen);
/* The answer to the i-th delete call (0 after the list); on 0 the plug-in removes the file. */
typedef void (*TestImporterMetadata_SetDeleteAnswersFunc)(const int32_t* answers, int32_t count);
/* The path and file type of the i-th delete call, the path zero-terminated and cut to
 * kTestImporterPathCapacity; answers the number of delete calls. */
typedef int32_t (*TestImporterMetadata_GetDeleteSeenFunc)(int32_t index, ksUTF16Char* path, int32_t* fileType);

#endif /* WRENFOLD_TESTIMPORTER_METADATA_CONTROL_H */
