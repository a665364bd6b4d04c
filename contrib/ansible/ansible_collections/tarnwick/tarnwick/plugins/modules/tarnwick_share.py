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
    description:
      - Whether the share should exist.
      - V(absent) removes the share's own access list too (C(sharesec)), so that a later share of its
        name does not inherit who could connect to this one.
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
  store:
    description:
      - Where a new share is kept, C(file) (smb.conf) or C(registry) (Samba's registry, changed
        through C(net conf)); tarnwick's default is the file, or the registry when smb.conf says
        C(config backend = registry).
      - A share that exists is changed where it is kept; naming the other store fails the task.
      - Removing a share takes it out of both.
    type: str
    choices: [file, registry]
    version_added: "0.4.0"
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
  previous_versions:
    description:
      - Offer the snapshots of the share's folder to Windows as Previous Versions (C(shadow_copy2), or
        C(snapper)'s module for snapper's snapshots), or stop offering them.
      - The snapshots are looked for as V(@GMT-YYYY.MM.DD-hh.mm.ss) folders in the share or in its
        C(.snapshots) folder, in ZFS's C(.zfs/snapshot) and in snapper's C(.snapshots); the task fails
        when there are none.
      - Left as it is when not given.
    type: bool
    version_added: "0.4.0"
  recycle_bin:
    description:
      - Keep deleted files in a recycle bin (C(.recycle) in the share, with their folders) for this many
        days, removed afterwards by a C(systemd-tmpfiles) rule in C(/etc/tmpfiles.d); V(0) keeps them for
        ever; V(false) turns the recycle bin off and removes its rule.
      - A whole number or V(false); any other value fails the task. The rule goes with the share when
        O(state=absent).
      - Left as it is when not given.
    type: raw
    version_added: "0.4.0"
  audit:
    description:
      - Log who creates, deletes, renames, writes and changes the permissions of files (C(full_audit)),
        or stop logging.
      - The lines go to the journal or syslog when one runs on the host, and to Samba's own log file
        otherwise.
      - Left as it is when not given.
    type: bool
    version_added: "0.4.0"
  allow_commands:
    description:
      - Let O(settings) write settings that Samba runs as commands on the server, often as root
        (V(root preexec), V(magic script), V(include), ...).
      - Dangerous; whoever can change such a value in the playbook runs commands on the host as root.
        Without it such a setting fails the task.
    type: bool
    version_added: "0.4.0"
    default: false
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

- name: Previous versions, a recycle bin of 30 days and an audit log for the documents
  tarnwick.tarnwick.tarnwick_share:
    name: docs
    previous_versions: true
    recycle_bin: 30
    audit: true

- name: A script run as root when someone connects (dangerous, so asked for by name)
  tarnwick.tarnwick.tarnwick_share:
    name: docs
    settings:
      root preexec: /usr/local/sbin/mount-docs
    allow_commands: true

- name: A share kept in Samba's registry, which every node of a cluster serves
  tarnwick.tarnwick.tarnwick_share:
    name: projects
    path: /cluster/projects
    store: registry
"""

RETURN = r"""
changed:
  description: Whether smb.conf, Samba's registry or the share's folder changed (or, in check mode, would change).
  returned: always
  type: bool
  sample: true
messages:
  description:
    - What tarnwick did, one line each, and what the protection switches mean (how many previous
      versions Samba offers, where the audit lines go, the recycle bin's rule as it is written).
  returned: always
  type: list
  elements: str
  sample: ['Share "docs" added.', 'Config written to /etc/samba/smb.conf']
backup_file:
  description:
    - The copy made before the change, of Samba's registry when the change went there
      (C(smb.conf.registry.bak.TIME)), otherwise of smb.conf; the messages name every backup made.
  returned: when smb.conf or Samba's registry changed
  type: str
  sample: /etc/samba/smb.conf.bak.20250314T090502Z
reload:
  description: On a clustered Samba (C(clustering = yes)), Samba reloaded on every node after the change.
  returned: when smb.conf or Samba's registry changed on a cluster
  type: dict
  contains:
    nodes:
      description: One entry per node, with V(node), V(address), V(this_node), V(state) (CTDB's word, such as
        V(OK) or V(DISCONNECTED)) and V(result), one of V(reloaded), V(no-samba), V(down) and V(failed).
      type: list
      elements: dict
      returned: always
    error:
      description: Why Samba could not be reloaded on the cluster; the change is saved all the same.
      type: str
      returned: when the cluster's state could not be read
  sample: {"nodes": [{"node": 0, "address": "10.0.0.1", "this_node": true, "state": "OK", "result": "reloaded"}]}
diff:
  description: The unified diff of smb.conf, and of the recycle bin's rule when it changes, in diff mode.
  returned: in diff mode, when smb.conf or the rule changes
  type: dict
  contains:
    prepared:
      description: The diff's text.
      type: str
      returned: always
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.tarnwick.plugins.module_utils.tarnwick import (
    common_flags, entry_list, protection_flags, recycle_days, response_of, run_tarnwick, samba_list, settings_of,
    tarnwick_path, yes_no)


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
        flags += protection_flags(params)
        if params["allow_commands"]:
            flags.append("--allow-commands")
        if params["store"] is not None:
            flags += ["--store", params["store"]]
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
            store=dict(type="str", choices=["file", "registry"]),
            config=dict(type="path"),
            create_folder=dict(type="bool", default=False),
            apply_permissions=dict(type="bool", default=False),
            acl=dict(type=entry_list),
            default_acl=dict(type=entry_list),
            acl_inside=dict(type="bool", default=False),
            share_access=dict(type=entry_list),
            windows_permissions=dict(type="bool"),
            previous_versions=dict(type="bool"),
            recycle_bin=dict(type=recycle_days),
            audit=dict(type="bool"),
            allow_commands=dict(type="bool", default=False),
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
