#include "Unit1.h"
#include "Unit2.h"

#include <commctrl.h>
#include <objbase.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    INITCOMMONCONTROLSEX controls { sizeof controls, ICC_DATE_CLASSES | ICC_STANDARD_CLASSES };
    ::InitCommonControlsEx(&controls);
    // The annotation service that tells screen readers what the windows do not show is COM's.
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        TForm1 Form1(instance);
        TForm2 Form2(instance, Form1.handle());
        Form1.setResultWindow(&Form2);
        ::ShowWindow(Form1.handle(), show);
        MSG message {};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!Form1.preTranslate(message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        return static_cast<int>(message.wParam);
    } catch (const WindowError &error) {
        // Never a program that starts and shows nothing.
        ::MessageBoxW(nullptr, widen(error.what()).c_str(), kApplicationTitle,
                      MB_OK | MB_ICONERROR);
        return 1;
    }
}
