#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Test"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT1_VERSION));
    // The windows are designed in MS Sans Serif; where it is missing, a plain sans font stands in.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               { QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Segoe UI"),
                                 QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans"),
                                 QStringLiteral("Sans Serif") });

    TForm1 Form1;
    TForm2 Form2(&Form1);
    Form1.setResultWindow(&Form2);
    Form1.show();
    return application.exec();
}
