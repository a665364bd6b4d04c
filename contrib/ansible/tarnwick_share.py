#!/usr/bin/python3
# -*- coding: utf-8 -*-
# A thin wrapper around `tarnwick shares set|remove --json`: tarnwick keeps
# every other line of smb.conf, checks the values as Samba reads them, asks
# testparm, keeps a backup and replaces the file atomically; this module only
# passes the options on and reports what tarnwick says.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: tarnwick_share
short_description: Manage one Samba share in smb.conf with tarnwick
description:
  - Creates, changes or removes one share of smb.conf through C(tarnwick shares set) and
    C(tarnwick shares remove), keeping every other line of the file as it is.
  - Only the settings given are changed; a second identical run reports no change.
  - Supports check mode and diff mode.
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
    description: Accounts allowed to use the share; an empty list removes the restriction.
    type: list
    elements: str
  settings:
    description:
      - Any other settings of the share, checked against Samba's parameter table.
      - A null value removes the setting. Quote octal modes ("0660"), or YAML reads a number.
    type: dict
  config:
    description: Path of smb.conf; tarnwick's default is /etc/samba/smb.conf.
    type: path
  create_folder:
    description: Create the share's folder when it is missing.
    type: bool
    default: false
  apply_permissions:
    description: Give the folder the owner, group and mode that suit the share.
    type: bool
    default: false
  executable:
    description: The tarnwick program, looked up on the search path unless it holds a slash.
    type: path
    default: tarnwick
"""

import json

from ansible.module_utils.basic import AnsibleModule


def yes_no(value):
    return "yes" if value else "no"


def users_text(module, users):
    """The names as Samba reads a list: a name holding a separator in double quotes."""
    names = []
    for name in users:
        if '"' in name:
            module.fail_json(msg="a name in valid_users cannot hold a double quote: %s" % name)
        names.append('"%s"' % name if any(c in name for c in " \t,;") else name)
    return ", ".join(names)


def build_command(module, tarnwick):
    p = module.params
    if p["state"] == "absent":
        cmd = [tarnwick, "shares", "remove", "--", p["name"]]
        flags = []
    else:
        cmd = [tarnwick, "shares", "set", "--", p["name"]]
        flags = []
        if p["path"] is not None:
            flags += ["--path", p["path"]]
        if p["comment"] is not None:
            flags += ["--comment", p["comment"]]
        for option, flag in (("browseable", "--browseable"), ("read_only", "--read-only"), ("guest_ok", "--guest-ok")):
            if p[option] is not None:
                flags += [flag, yes_no(p[option])]
        if p["valid_users"] is not None:
            flags += ["--valid-users", users_text(module, p["valid_users"])]
        for key, value in (p["settings"] or {}).items():
            if value is None:
                flags += ["--unset", key]
            else:
                if isinstance(value, bool):
                    value = yes_no(value)
                flags += ["--set", "%s=%s" % (key, value)]
        if p["create_folder"]:
            flags.append("--create-folder")
        if p["apply_permissions"]:
            flags.append("--apply-permissions")
    flags.append("--json")
    if module.check_mode:
        flags.append("--check")
    if module._diff:
        flags.append("--diff")
    if p["config"] is not None:
        flags += ["-config", p["config"]]
    # The flags go before "--", so that no share name is read as one.
    return cmd[:3] + flags + cmd[3:]


def main():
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
            executable=dict(type="path", default="tarnwick"),
        ),
        supports_check_mode=True,
    )
    tarnwick = module.params["executable"]
    if "/" not in tarnwick:
        tarnwick = module.get_bin_path(tarnwick, required=True)
    cmd = build_command(module, tarnwick)
    rc, out, err = module.run_command(cmd)
    try:
        result = json.loads(out)
    except ValueError:
        module.fail_json(msg="tarnwick did not answer in JSON: %s" % (err.strip() or out.strip()), rc=rc, cmd=cmd)
    if rc != 0:
        module.fail_json(msg=result.get("error") or err.strip(), rc=rc, stderr=err, cmd=cmd)
    response = dict(changed=result["changed"], messages=result.get("messages", []))
    if result.get("backup"):
        response["backup_file"] = result["backup"]
    if err.strip():
        module.warn(err.strip())
    if module._diff and result.get("diff"):
        response["diff"] = dict(prepared=result["diff"])
    module.exit_json(**response)


if __name__ == "__main__":
    main()
