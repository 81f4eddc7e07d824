// The desktop's tests run real windows on Qt's offscreen platform.

#include "support/qt_app.h"

int main(int argc, char** argv) { return lanxi::test::RunQtTests(argc, argv); }
