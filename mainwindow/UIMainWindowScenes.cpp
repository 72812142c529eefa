// The main window's scenes and sources: the scene list, the source list, the two
// preview surfaces and director mode, kept in step with the renderer.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

void UIMainWindow::setupSceneArea() {}

void UIMainWindow::on_addInputSource_clicked() {}

void UIMainWindow::on_clearInputSources_clicked() {}

void UIMainWindow::on_director_clicked(bool) {}

void UIMainWindow::reloadSceneList(int *) {}

bool UIMainWindow::switchScene(int) { return false; }

void UIMainWindow::loadScene(int) {}

void UIMainWindow::setPortrait(bool) {}

void UIMainWindow::enableDirectorMode(Graphics::SceneAction, int, std::function<void()>) {}

void UIMainWindow::updateDirectorButton() {}

void UIMainWindow::layoutDisplays(bool, bool) {}

void UIMainWindow::updatePlayerGeometry() {}

void UIMainWindow::updateSourcePanel() {}
