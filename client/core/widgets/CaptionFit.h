#pragma once
// Captions that fit: the forms place their controls at the sizes of their design, drawn for the
// shortest language in one font. FitCaptions widens every label, check box, radio button and
// push button under a widget that no layout sizes to at least its size hint in the font it
// uses, so a longer translation or a wider font never cuts a caption. A control only grows: its
// designed width stays its least. A right-aligned label keeps its right edge and a centred one
// its centre (they sit against the field they name). Word-wrapped labels, pictures and tool
// buttons that show only their icon keep their sizes. Main (GUI) thread.

class QWidget;

namespace corvel {

// Widens the one control if its caption does not fit; false when it keeps its size.
bool FitCaption(QWidget* control);
// FitCaption on every descendant of root.
void FitCaptions(QWidget* root);

}  // namespace corvel
