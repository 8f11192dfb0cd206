#pragma once

// Tells screen readers what the window's own widgets are: the window is
// a frame, the toolbar a tool bar, the drawing surface a picture. Qt
// knows only its stock controls.
void installAccessibleRoles();
