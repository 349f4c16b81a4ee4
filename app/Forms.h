#pragma once
// The program's windows: one instance each, created at start-up in a fixed order (see
// Application.cpp), hidden until something shows them, destroyed when the program ends.
class TMainForm;
class TAboutForm;
class TConfigDlg2Form;
class TInputNomerForm;
class TSetForm;
class TInputPswdForm;
class TErrorForm;
class TViewMainForm;
class TChangePswdForm;
class TViewPriborForm;

extern TMainForm* MainForm;
extern TAboutForm* AboutForm;
extern TConfigDlg2Form* ConfigDlg2Form;
extern TInputNomerForm* InputNomerForm;
extern TSetForm* SetForm;
extern TInputPswdForm* InputPswdForm;
extern TErrorForm* ErrorForm;
extern TViewMainForm* ViewMainForm;
extern TChangePswdForm* ChangePswdForm;
extern TViewPriborForm* ViewPriborForm;
