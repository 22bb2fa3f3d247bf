/*
 * Creates the application before the form, as Qt widgets require.
 */
#include "application.h"
#include "unit1.h"

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
    TForm1 form;
    return Application.Run(form);
}
