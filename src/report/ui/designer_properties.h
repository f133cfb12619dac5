#pragma once
// The properties the object inspector shows and edits: those of the first selected object, else of
// the selected band, else of the current page. Sizes and positions are shown in the designer's
// units; values are texts as the inspector shows them.
#include "report/ui/designer_document.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace poshost::report {

struct DesignerProperty {
    std::string Name; // e.g. "Left"
    QString Caption;  // localized name, e.g. "左边距"
    QString Value;
    QStringList Choices; // not empty: a drop-down list of these values
    bool ReadOnly = false;
};

std::vector<DesignerProperty> listDesignerProperties(DesignerDocument& doc);
// Sets one property of the inspected thing as one undo step. False (nothing changed) for an unknown
// or read-only property, a value that does not fit, or an object name already in use.
bool setDesignerProperty(DesignerDocument& doc, const std::string& name, const QString& value);

// Millimetres to the designer's units and back.
double mmToUnits(double mm, int units);
double unitsToMm(double value, int units);

} // namespace poshost::report
