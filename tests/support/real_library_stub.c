// Empty: its soname, a real library's full path, is all it is for.
