/*
 * Forwards only a change of the wanted state to the platform's Side, whose full type the
 * unique_ptr needs here.
 */
#include "logoutinhibitor.h"

#include "logoutinhibitorside.h"

#include <QWidget>

LogoutInhibitor::LogoutInhibitor(QWidget* window)
    : QObject(window), side(std::make_unique<Side>(window))
{}

LogoutInhibitor::~LogoutInhibitor() = default;

void LogoutInhibitor::hold(bool wanted)
{
    if (wanted == this->wanted)
        return;
    this->wanted = wanted;
    side->hold(wanted);
}
