"""What a screen reader learns of the Qt windows over the accessibility bus (AT-SPI), as a
person who cannot see them uses them: each input named by its label, the answers labelled by their
question, a press with missing inputs moving the keyboard to the first of them and each saying
it is missing, and the verdict a dialog named by the whole verdict, figure included. What Orca
says of them is orca_test.sh's. Run by accessibility_test.sh, with the program already started."""
import sys
import time

import pyatspi

failures = []


def check(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")
        print(f"FAIL: {what}: expected {expected!r}, got {actual!r}")
    else:
        print(f"ok: {what}")


def wait_for(find, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Test":
            return app
    return None


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(app, role, name):
    for node in descendants(app):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def described(node):
    node.clear_cache()
    return node.description


def focused(app):
    for node in descendants(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


app = wait_for(application)
if app is None:
    print("FAIL: the program never appeared on the accessibility bus")
    sys.exit(1)
# Every property read afresh from the program, as it is now: a client's cache would answer
# with what it once read.
app.set_cache_mask(pyatspi.Atspi.Cache.NONE)
labels = {
    "Введите вашу фамилию:": "surname",
    "Введите ваше имя:": "name",
    "Введите ваше отчество:": "patronymic",
}
entries = {key: wait_for(lambda label=label: find(app, "text", label)) for label, key in labels.items()}
for label, key in labels.items():
    entry = entries[key]
    check(f"the {key} is named by its label", True, entry is not None)
    if entry is not None:
        labelled = [r for r in entry.getRelationSet()
                    if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        check(f"the {key} is labelled by its label", [label],
              [r.getTarget(0).name for r in labelled])
genius = find(app, "radio button", "Гений")
fool = find(app, "radio button", "Дурак")
for radio in (genius, fool):
    labelled = [r.getTarget(0).name for r in radio.getRelationSet()
                if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    check(f"{radio.name} is labelled by its question", ["Выберите нужный тест:"], labelled)

button = find(app, "push button", "Тест")
# Enter anywhere runs it: a screen reader says so of the default button.
check("«Тест» is the default button", True, button.getState().contains(pyatspi.STATE_IS_DEFAULT))
# The surname filled in, the keyboard on it: the rest is missing.
entries["surname"].queryEditableText().setTextContents("Петров")
press(button)
# Waited for generously: on a sanitizer build, beside other tests, the bus answers slowly.
wait_for(lambda: described(entries["name"]) == "не заполнено", 20)
first = wait_for(lambda: focused(app) if focused(app) == entries["name"] else None, 20)
check("a press with missing inputs moves the keyboard to the first of them",
      "Введите ваше имя:", first.name if first else None)
for key, expected in (("surname", ""), ("name", "не заполнено"), ("patronymic", "не заполнено")):
    check(f"the {key} says whether it is missing", expected, described(entries[key]))
check("the answers say they are missing", "не заполнено", described(genius))

for key, text in (("name", "Иван"), ("patronymic", "Сергеевич")):
    entries[key].queryEditableText().setTextContents(text)
press(genius)
time.sleep(0.3)
check("a filled-in input no longer says it is missing", "", described(entries["name"]))
check("a chosen answer no longer says it is missing", "", described(fool))

# What a screen reader is told of the verdict window's name as it changes.
from gi.repository import GLib  # noqa: E402

told = []


def on_name(event):
    if event.source is not None and event.source.getRoleName() == "dialog":
        told.append(event.type)


def dialog_of(app):
    for node in descendants(app):
        if node.getRoleName() == "dialog":
            return node
    return None


pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
press(button)
dialog = wait_for(lambda: dialog_of(app), 10)
deadline = time.time() + 1
while time.time() < deadline:
    GLib.MainContext.default().iteration(False)
    time.sleep(0.01)
pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
check("the verdict's name is told at most once as the window opens", True, len(told) <= 1)
check("the verdict is a dialog", True, dialog is not None)
if dialog is not None:
    dialog.clear_cache()
    check("named by the whole verdict, figure included, with single spaces",
          "Вероятность того, что Петров Иван Сергеевич гений 57%", dialog.name)
    check("reported as modal", True, dialog.getState().contains(pyatspi.STATE_MODAL))
    check("with no description to be read beside its labels", "", described(dialog))

print("the windows are heard" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
