# What the guest scripts print: every answer of the module under test, or
# the exception it raised, one line each, so that two runs can be compared.


def show(*what):
    print(*what, flush=True)


def attempt(name, call):
    try:
        show(name, call())
    except Exception as error:  # the library's failure, as the module shows it
        show(name, "raised", type(error).__name__, error)
