/*
 * Hands the whole run to appTestMain, whose result becomes the exit status.
 */
#include "tests/app/support/AppTestMain.h"

int main(int argc, char **argv)
{
    return appTestMain(argc, argv);
}
