// Vistrel, the window program: one main window, a hidden About box, one copy per executable.
// Usage: vistrel [CACHE]; a second copy hands CACHE to the first one.
#include "About.h"
#include "Application.h"
#include "DestroyedWindow.h"
#include "frmMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    configureApplication(application);
    rememberCommandLine(argc, argv); // what QApplication left of it

    TForm1 form1; // the single-instance guard decides here, before anything is shown
    if (form1.isRejected())
        return 0;
    TForm2 form2(&form1);
    form1.setAboutBox(&form2);

    form1.show();
    quitWhenDestroyedByOthers(form1);
    // `vistrel PATH` opens that cache, the way choosing it in the open dialog does.
    form1.openCommandLineCache();
    application.exec();
    return 0;
}
