#!/usr/bin/python
# -*- coding: utf-8 -*-
# A thin wrapper around `tarnwick shares set|remove --json`: tarnwick keeps
# every other line of smb.conf, checks the values as Samba reads them, asks
# testparm, keeps a backup and replaces the file atomically; this module checks
# the types of the values, passes them on and reports what tarnwick says.
"""The tarnwick_share module: one Samba share."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: tarnwick_share
short_description: Manage one Samba share in smb.conf with tarnwick
description:
  - Creates, changes or removes one share of smb.conf through C(tarnwick shares set) and
    C(tarnwick shares remove), keeping every other line of the file as it is.
  - Only the settings given are changed; a second identical run reports no change.
  - Values are taken strictly; a value of the wrong type fails the task and is never rewritten.
version_added: "0.2.0"
author:
  - tarnwick developers (@tarnwick)
requirements:
  - tarnwick on the managed host
options:
  name:
    description: The share name.
    type: str
    required: true
  state:
    description: Whether the share should exist.
    type: str
    choices: [present, absent]
    default: present
  path:
    description: The shared folder, an absolute path; required for a new share.
    type: path
  comment:
    description: The share's comment; an empty text removes it.
    type: str
  browseable:
    description: Whether the share is listed when browsing.
    type: bool
  read_only:
    description: Whether the share is read-only.
    type: bool
  guest_ok:
    description: Whether guests may connect without an account.
    type: bool
  valid_users:
    description:
      - Accounts and groups (V(@staff)) allowed to use the share; an empty list removes the restriction.
      - Written as Samba reads a list; a name that holds a blank is written in double quotes.
    type: list
    elements: str
  settings:
    description:
      - Any other settings of the share, checked against Samba's parameter table.
      - A null value removes the setting; a boolean is written V(yes) or V(no); a list is joined as
        Samba reads a list.
      - An octal mode (V(create mask), V(directory mask), V(force create mode),
        V(force directory mode)) must be a quoted text such as V("0660"), since YAML reads an
        unquoted 0660 as the number 432.
      - A setting's name cannot hold V(=).
    type: dict
  config:
    description: Path of smb.conf; tarnwick's default is C(/etc/samba/smb.conf).
    type: path
  create_folder:
    description: Create the share's folder when it is missing.
    type: bool
    default: false
  apply_permissions:
    description: Give the folder the owner, group and mode that suit the share.
    type: bool
    default: false
  acl:
    description:
      - The named entries of the folder's POSIX ACL, one entry in setfacl's syntax per item, such as
        V(g:sales:rwx) or V(u:ann:r-x); named entries the list leaves out are removed, and an empty
        list removes them all.
      - The folder must exist; it is never reached through a link another account owns, and a
        folder the whole system shares is refused.
    type: list
    elements: str
  default_acl:
    description:
      - What new files and folders of the folder inherit, one entry per item, such as V(g:sales:rwx)
        or V(o::---); an empty list removes the default ACL.
    type: list
    elements: str
  acl_inside:
    description: Give what is inside the folder the same entries too (links are never followed).
    type: bool
    default: false
  share_access:
    description:
      - Who may connect and with what rights, such as V(Everyone:READ), V(ann:FULL) or V(@staff:CHANGE)
        (C(sharesec)). The list replaces the share's whole list; an empty list lets everyone in again.
    type: list
    elements: str
  windows_permissions:
    description:
      - Whether permissions are managed from Windows (C(vfs objects = acl_xattr), C(map acl inherit)).
    type: bool
  executable:
    description: The tarnwick program, looked up on the search path unless it holds a slash.
    type: path
    default: tarnwick
attributes:
  check_mode:
    support: full
    description: Runs tarnwick with C(--check), which changes nothing.
  diff_mode:
    support: full
    description: Returns the unified diff of smb.conf.
seealso:
  - module: tarnwick.tarnwick.tarnwick_shares
notes:
  - Supports check mode and diff mode.
"""

EXAMPLES = r"""
- name: Share the team's documents
  tarnwick.tarnwick.tarnwick_share:
    name: docs
    path: /srv/docs
    comment: Team documents
    read_only: false
    valid_users: [alice, bob, "@staff"]
    settings:
      create mask: "0660"
      hosts allow: [127.0.0.1, 192.168.1.0/24]
    create_folder: true

- name: A folder two groups write, and everyone else reads through the share
  tarnwick.tarnwick.tarnwick_share:
    name: projects
    path: /srv/projects
    acl: ["g:sales:rwx", "g:staff:rwx"]
    default_acl: ["g:sales:rwx", "g:staff:rwx", "o::---"]
    share_access: ["Everyone:READ", "@sales:CHANGE", "@staff:CHANGE"]

- name: No more public share
  tarnwick.tarnwick.tarnwick_share:
    name: public
    state: absent
"""

RETURN = r"""
changed:
  description: Whether smb.conf or the share's folder changed (or, in check mode, would change).
  returned: always
  type: bool
  sample: true
messages:
  description: What tarnwick did, one line each.
  returned: always
  type: list
  elements: str
  sample: ['Share "docs" added.', 'Config written to /etc/samba/smb.conf']
backup_file:
  description: The copy of smb.conf made before the change.
  returned: when smb.conf changed
  type: str
  sample: /etc/samba/smb.conf.bak.20250314T090502Z
diff:
  description: The unified diff of smb.conf, in diff mode.
  returned: in diff mode, when smb.conf changes
  type: dict
  contains:
    prepared:
      description: The diff's text.
      type: str
      returned: always
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.tarnwick.plugins.module_utils.tarnwick import (
    common_flags, entry_list, response_of, run_tarnwick, samba_list, settings_of, tarnwick_path, yes_no)


def access_flags(params):
    """The folder's ACL, share access and Windows permissions as flags of tarnwick shares set."""
    flags = []
    for option, flag in (("acl", "--acl"), ("default_acl", "--default-acl"), ("share_access", "--share-access")):
        if params[option] is not None:
            flags += [flag, ",".join(params[option])]
    if params["acl_inside"]:
        flags.append("--acl-inside")
    if params["windows_permissions"] is not None:
        flags += ["--windows-permissions", "on" if params["windows_permissions"] else "off"]
    return flags


def build_command(module, tarnwick):
    """The tarnwick command line of the task."""
    params = module.params
    if params["state"] == "absent":
        verb, flags = "remove", []
    else:
        verb, flags = "set", []
        if params["path"] is not None:
            flags += ["--path", params["path"]]
        if params["comment"] is not None:
            flags += ["--comment", params["comment"]]
        for option, flag in (("browseable", "--browseable"), ("read_only", "--read-only"),
                             ("guest_ok", "--guest-ok")):
            if params[option] is not None:
                flags += [flag, yes_no(params[option])]
        if params["valid_users"] is not None:
            flags += ["--valid-users", samba_list(params["valid_users"], "valid_users")]
        for key, value in settings_of(params["settings"], "share %s" % params["name"]).items():
            flags += ["--unset", key] if value is None else ["--set", "%s=%s" % (key, value)]
        if params["create_folder"]:
            flags.append("--create-folder")
        if params["apply_permissions"]:
            flags.append("--apply-permissions")
        flags += access_flags(params)
    # The flags go before "--", so that no share name is read as one.
    return [tarnwick, "shares", verb] + flags + common_flags(module) + ["--", params["name"]]


def main():
    """Runs the module."""
    module = AnsibleModule(
        argument_spec=dict(
            name=dict(type="str", required=True),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            path=dict(type="path"),
            comment=dict(type="str"),
            browseable=dict(type="bool"),
            read_only=dict(type="bool"),
            guest_ok=dict(type="bool"),
            valid_users=dict(type="list", elements="str"),
            settings=dict(type="dict"),
            config=dict(type="path"),
            create_folder=dict(type="bool", default=False),
            apply_permissions=dict(type="bool", default=False),
            acl=dict(type=entry_list),
            default_acl=dict(type=entry_list),
            acl_inside=dict(type="bool", default=False),
            share_access=dict(type=entry_list),
            windows_permissions=dict(type="bool"),
            executable=dict(type="path", default="tarnwick"),
        ),
        supports_check_mode=True,
    )
    try:
        cmd = build_command(module, tarnwick_path(module))
    except ValueError as err:
        module.fail_json(msg=str(err))
    module.exit_json(**response_of(module, run_tarnwick(module, cmd)))


if __name__ == "__main__":
    main()
