/*
 * Shows the form and runs its event loop; platform settings precede the application object, which
 * outlives the form.
 */
#include "TApplication.h"
#include "Unit1.h"

int main(int argc, char *argv[])
{
    TApplication::choosePlatformSettings();
    TApplication application(argc, argv);
    Form1 = new TForm1;
    TApplication::setIconAfterFirstPaint(Form1);
    Form1->showOverWorkArea();
    const int code = application.exec();
    delete Form1;
    Form1 = nullptr;
    return code;
}
