// A source file may keep the storage of a hook; only headers are checked.
int gHookedCallsForTesting = 0;
