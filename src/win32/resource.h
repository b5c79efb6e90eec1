#pragma once

// Control ids of the two windows, shared with the resources and the window tests.
#define IDC_LABEL1 101
#define IDC_LABEL2 102
#define IDC_LABEL3 103
#define IDC_LABEL4 104
#define IDC_LABEL5 105
#define IDC_EDIT1 111
#define IDC_EDIT2 112
#define IDC_EDIT3 113
#define IDC_DATETIMEPICKER1 114
#define IDC_BUTTON1 115
#define IDC_RADIOBUTTON1 116
#define IDC_RADIOBUTTON2 117

#define IDC_FORM2_LABEL1 201
#define IDC_FORM2_LABEL2 202
#define IDC_FORM2_LABEL3 203
#define IDM_COPY 210
#define IDR_VERDICT_MENU 220
#define IDR_VERDICT_KEYS 221

#define IDI_PROJECT1 1
