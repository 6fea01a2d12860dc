// libsentry.so: the crash-reporting library the shell is linked against so
// that it loads with the program. The shell calls nothing in it; crash
// reporting itself is started by the Dart side of the application.
