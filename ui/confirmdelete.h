#pragma once

class QWidget;

// The delete confirmation shared by the grid and the navigator: a modal box
// titled "Confirm" with the question icon, the text "Delete record?" and the
// buttons "OK" and "Cancel", centred on the screen. OK starts focused and is
// the default; Esc and closing the box from its title bar answer Cancel.
// Returns whether OK was chosen.
bool confirmDelete(QWidget *parent = nullptr);
