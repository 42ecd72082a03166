// Empty: its soname, the real libpipewire's full path, is all it is for.
