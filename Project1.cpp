#include "TApplication.h"
#include "Unit1.h"

int main(int argc, char *argv[])
{
    TApplication::ChoosePlatformSettings();
    TApplication application(argc, argv);
    Form1 = new TForm1;
    Form1->ShowOverWorkArea();
    const int code = application.exec();
    delete Form1;
    Form1 = nullptr;
    return code;
}
