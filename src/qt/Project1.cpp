/*
 * Starts the program with two stack-built windows, the second destroyed before its parent, the
 * first.
 */
#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication();

    TForm1 Form1;
    TForm2 Form2(&Form1);
    Form1.setResultWindow(&Form2);
    Form1.show();
    return application.exec();
}
