#include <QtQuickTest>

QUICK_TEST_MAIN(zelvo_ui_main)
