# -*- coding: utf-8 -*-
# The parts the tarnwick modules share: strict checks of the values a playbook
# gives (YAML reads an unquoted 0660 as the number 432, which must never reach
# smb.conf as "432"), the list joining Samba reads back, and running tarnwick.
"""Helpers shared by the tarnwick modules."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# Samba's settings that hold an octal mode, in the form Samba compares names in.
OCTAL_SETTINGS = frozenset(
    ["createmask", "createmode", "directorymask", "directorymode",
     "forcecreatemode", "forcedirectorymode"])
LIST_SEPARATORS = " \t,;"


def samba_name(key):
    """A setting's name as Samba compares it: lower case, no white space."""
    return "".join(key.lower().split())


def yes_no(value):
    """Samba's words for a boolean."""
    return "yes" if value else "no"


def samba_list(items, where):
    """The items as Samba reads a list back: ", " between them, an item that
    holds a separator in double quotes. Raises ValueError for an item that is
    not a text or holds a double quote."""
    out = []
    for item in items:
        if not isinstance(item, str):
            raise ValueError("%s: every item of the list must be a text, not %r" % (where, item))
        if '"' in item:
            raise ValueError("%s: an item cannot hold a double quote: %s" % (where, item))
        out.append('"%s"' % item if any(c in item for c in LIST_SEPARATORS) else item)
    return ", ".join(out)


def setting_key(key, where):
    """A setting's name, refused when it is not a text or holds "="."""
    if not isinstance(key, str):
        raise ValueError("%s: the setting name %r must be a text" % (where, key))
    if "=" in key:
        raise ValueError("%s: the setting name %r cannot hold =" % (where, key))
    if not key.strip():
        raise ValueError("%s: a setting name is empty" % where)
    return key


def setting_value(key, value, where):
    """The text written for a setting, or None to remove it. Raises ValueError
    for a value of a type Samba's text cannot stand for without guessing."""
    here = "%s: settings %r" % (where, key)
    if value is None:
        return None
    if isinstance(value, bool):
        return yes_no(value)
    if samba_name(key) in OCTAL_SETTINGS and not isinstance(value, str):
        raise ValueError(
            "%s is an octal mode and must be a quoted text such as \"0660\"; "
            "YAML read the value as the %s %r (an unquoted 0660 is the number 432)"
            % (here, type(value).__name__, value))
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return value
    if isinstance(value, (list, tuple)):
        return samba_list(value, here)
    raise ValueError("%s must be a text, a number, a boolean, a list or null, not %s %r"
                     % (here, type(value).__name__, value))


def settings_of(settings, where):
    """Every setting checked: a dict of names to texts (None removes)."""
    if settings is None:
        return {}
    if not isinstance(settings, dict):
        raise ValueError("%s: settings must be a mapping of names to values" % where)
    return dict((setting_key(k, where), setting_value(k, v, where)) for k, v in settings.items())


# The types below are given to AnsibleModule in place of its own "str" and
# "int", which turn a number or a boolean into a text without a word: a
# password or a mode typed unquoted would reach the host changed (YAML reads
# 0640 as 416, 3.10 as 3.1 and yes as True).


def text(value):
    """An option that must be a text in the playbook. The message never shows
    the value, which may be a password."""
    if isinstance(value, str):
        return value
    kinds = ((bool, "a boolean"), (int, "a whole number"), (float, "a number"), (dict, "a mapping"), (list, "a list"))
    kind = next((word for cls, word in kinds if isinstance(value, cls)), type(value).__name__)
    raise TypeError("it must be a quoted text, and YAML read %s" % kind)


def entry_list(value):
    """A list of entries (ACL or share access entries): a YAML list of texts,
    each one entry. A text in place of the list is refused, not split at its
    commas, and so is an item holding a comma, which would start another entry."""
    if not isinstance(value, list):
        raise TypeError("it must be a list of entries, one text each, not the %s %r" % (type(value).__name__, value))
    for item in value:
        if not isinstance(item, str):
            raise TypeError("every entry must be a quoted text, not the %s %r" % (type(item).__name__, item))
        if "," in item:
            raise ValueError("an entry cannot hold a comma (give each entry as an item of the list): %s" % item)
    return value


def octal_mode(value):
    """A permission mode: a quoted text of three or four octal digits."""
    if not isinstance(value, str):
        raise TypeError("a mode must be a quoted text such as \"0640\"; YAML read the value as the %s %r "
                        "(an unquoted 0640 is the number 416)" % (type(value).__name__, value))
    if not 3 <= len(value) <= 4 or any(c not in "01234567" for c in value):
        raise ValueError("a mode is three or four octal digits such as \"0640\", not %r" % value)
    return value


def account(value):
    """An account or group: its name (a text) or its number (a whole number)."""
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError("it must be an account name or number, not the %s %r" % (type(value).__name__, value))
    if isinstance(value, int) and value < 0:
        raise ValueError("an account number cannot be negative: %d" % value)
    return str(value)


def seconds(value):
    """A number of seconds: a whole number or a text of digits, not a boolean (which YAML's yes is)."""
    if isinstance(value, str) and value.isascii() and value.isdigit():
        return int(value)
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise TypeError("it must be a whole number of seconds, not the %s %r" % (type(value).__name__, value))
    return value


def recycle_days(value):
    """A recycle bin's retention: a whole number of days (0 keeps deleted files
    for ever), or false for no recycle bin. A text of digits is a number of
    days and false's words are false, as a template gives them."""
    if isinstance(value, str) and value.isascii() and value.isdigit():
        value = int(value)
    elif isinstance(value, str) and value.lower() in ("false", "no", "off"):
        value = False
    if value is False:
        return False
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 36500:
        raise TypeError("it must be a whole number of days (0 keeps deleted files for ever) or false for "
                        "no recycle bin, not the %s %r" % (type(value).__name__, value))
    return value


def protection_flags(params):
    """The flags of shares set for the protection switches the task gives."""
    flags = []
    if params["previous_versions"] is not None:
        flags += ["--previous-versions", "auto" if params["previous_versions"] else "off"]
    if params["recycle_bin"] is not None:
        flags += ["--recycle-bin", "off" if params["recycle_bin"] is False else str(params["recycle_bin"])]
    if params["audit"] is not None:
        flags += ["--audit", "on" if params["audit"] else "off"]
    return flags


def tarnwick_path(module):
    """The tarnwick program: looked up on the search path unless it holds a slash."""
    program = module.params["executable"]
    if "/" not in program:
        program = module.get_bin_path(program, required=True)
    return program


def common_flags(module, file_flag="-config", file_param="config"):
    """The flags every change takes: JSON, check mode, diff mode and the file."""
    flags = ["--json"]
    if module.check_mode:
        flags.append("--check")
    if module._diff:  # pylint: disable=protected-access
        flags.append("--diff")
    if module.params[file_param] is not None:
        flags += [file_flag, module.params[file_param]]
    return flags


def run_tarnwick(module, cmd, data=None):
    """Runs tarnwick and returns its JSON answer; fails the module on an error."""
    rc, out, err = module.run_command(cmd, data=data, binary_data=data is not None)
    try:
        result = json.loads(out)
    except ValueError:
        module.fail_json(msg="tarnwick did not answer in JSON: %s" % (err.strip() or out.strip()),
                         rc=rc, cmd=cmd)
    if rc != 0:
        module.fail_json(msg=result.get("error") or err.strip(), rc=rc, stderr=err, cmd=cmd)
    if err.strip():
        module.warn(err.strip())
    return result


def response_of(module, result):
    """What a module returns from tarnwick's answer."""
    response = dict(changed=result["changed"], messages=result.get("messages", []))
    if result.get("backup"):
        response["backup_file"] = result["backup"]
    if result.get("reload"):
        response["reload"] = result["reload"]
    if module._diff and result.get("diff"):  # pylint: disable=protected-access
        response["diff"] = dict(prepared=result["diff"])
    return response
