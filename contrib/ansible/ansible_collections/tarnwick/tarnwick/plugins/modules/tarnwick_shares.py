#!/usr/bin/python
# -*- coding: utf-8 -*-
# A thin wrapper around `tarnwick shares apply - --json`: the whole list of
# shares goes to tarnwick as one JSON document on its standard input, and
# tarnwick makes the file say it in one read, one testparm run, one backup and
# one save.
"""The tarnwick_shares module: every share of a server at once."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: tarnwick_shares
short_description: Manage every Samba share of smb.conf at once with tarnwick
description:
  - Makes the shares of smb.conf what the list says through C(tarnwick shares apply), in one
    save, keeping every other line of the file as it is.
  - Each share has the fields of M(tarnwick.tarnwick.tarnwick_share); a field left out is left
    as the file has it.
  - The list is checked whole before anything changes; one share with an error fails the task
    and nothing is written.
  - Values are taken strictly; a value of the wrong type fails the task and is never rewritten.
version_added: "0.2.0"
author:
  - tarnwick developers (@tarnwick)
requirements:
  - tarnwick on the managed host
options:
  shares:
    description: The shares smb.conf should have.
    type: list
    elements: dict
    required: true
    suboptions:
      name:
        description: The share name.
        type: str
        required: true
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
        description: Accounts and groups allowed to use the share; an empty list removes the restriction.
        type: list
        elements: str
      settings:
        description:
          - Any other settings of the share, checked against Samba's parameter table.
          - A null value removes the setting; a boolean is written V(yes) or V(no); a list is joined
            as Samba reads a list.
          - An octal mode must be a quoted text such as V("0660"), since YAML reads an unquoted 0660
            as the number 432. A setting's name cannot hold V(=).
        type: dict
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
          - The named entries of the folder's POSIX ACL, one entry in setfacl's syntax per item
            (V(g:sales:rwx)); named entries the list leaves out are removed.
        type: list
        elements: str
      default_acl:
        description: What new files and folders inherit, one entry per item (V(o::---)); an empty list
          removes the default ACL.
        type: list
        elements: str
      acl_inside:
        description: Give what is inside the folder the same entries too (links are never followed).
        type: bool
        default: false
      share_access:
        description: Who may connect (V(Everyone:READ), V(@staff:CHANGE)); the list replaces the share's
          whole list, an empty one lets everyone in again.
        type: list
        elements: str
      windows_permissions:
        description: Whether permissions are managed from Windows (C(vfs objects = acl_xattr)).
        type: bool
      previous_versions:
        description:
          - Offer the snapshots of the share's folder to Windows as Previous Versions, or stop offering
            them; the task fails when the folder has no snapshots. Left as it is when not given.
        type: bool
        version_added: "0.4.0"
      recycle_bin:
        description:
          - Keep deleted files in a recycle bin (C(.recycle) in the share) for this many days, removed
            afterwards by a C(systemd-tmpfiles) rule in C(/etc/tmpfiles.d); V(0) keeps them for ever;
            V(false) turns the recycle bin off and removes its rule.
          - A whole number or V(false); any other value fails the task. Left as it is when not given.
        type: raw
        version_added: "0.4.0"
      audit:
        description:
          - Log who creates, deletes, renames, writes and changes the permissions of files, to the
            journal or syslog when one runs on the host and to Samba's own log file otherwise; or stop
            logging. Left as it is when not given.
        type: bool
        version_added: "0.4.0"
  exclusive:
    description:
      - Remove every share the list does not name (C(tarnwick shares apply --prune)).
      - The sections V(global), V(homes) and V(printers) stay unless the list names them.
      - The recycle bin's rule of a share removed goes with it, and its own access list (C(sharesec)).
    type: bool
    default: false
  allow_commands:
    description:
      - Let the shares' O(shares[].settings) write settings that Samba runs as commands on the server,
        often as root (V(root preexec), V(magic script), V(include), ...).
      - Dangerous; whoever can change such a value in the playbook runs commands on the host as root.
        Without it such a setting fails the task and nothing is written.
    type: bool
    version_added: "0.4.0"
    default: false
  store:
    description:
      - Where the new shares of the list are kept, C(file) (smb.conf) or C(registry) (Samba's
        registry, changed through C(net conf)); tarnwick's default is the file, or the registry
        when smb.conf says C(config backend = registry).
      - A share that exists is changed where it is kept; with O(exclusive), the shares the list
        does not name leave both.
    type: str
    choices: [file, registry]
    version_added: "0.4.0"
  config:
    description: Path of smb.conf; tarnwick's default is C(/etc/samba/smb.conf).
    type: path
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
  - module: tarnwick.tarnwick.tarnwick_share
notes:
  - Supports check mode and diff mode.
"""

EXAMPLES = r"""
- name: The file server's shares, and no others
  tarnwick.tarnwick.tarnwick_shares:
    exclusive: true
    shares:
      - name: docs
        path: /srv/docs
        comment: Team documents
        read_only: false
        valid_users: [alice, bob]
        settings:
          create mask: "0660"
        create_folder: true
      - name: public
        path: /srv/public
        guest_ok: true
        read_only: true

- name: Every share with its protection
  tarnwick.tarnwick.tarnwick_shares:
    shares:
      - name: docs
        path: /srv/docs
        previous_versions: true
        recycle_bin: 30
        audit: true
      - name: scratch
        path: /srv/scratch
        recycle_bin: false
"""

RETURN = r"""
changed:
  description: Whether smb.conf or a share's folder changed (or, in check mode, would change).
  returned: always
  type: bool
  sample: true
shares:
  description: What became of each share, the list's shares in order and then the removed ones.
  returned: always
  type: list
  elements: dict
  contains:
    name:
      description: The share's name, as smb.conf writes it.
      type: str
      returned: always
    result:
      description: One of V(added), V(changed), V(unchanged) and V(removed).
      type: str
      returned: always
  sample: [{"name": "docs", "result": "added"}, {"name": "old", "result": "removed"}]
messages:
  description:
    - What tarnwick did, one line each, and what the protection switches mean (how many previous
      versions Samba offers, where the audit lines go, each recycle bin's rule as it is written).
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
  description: The unified diff of smb.conf, and of each recycle bin's rule that changes, in diff mode.
  returned: in diff mode, when smb.conf or a rule changes
  type: dict
  contains:
    prepared:
      description: The diff's text.
      type: str
      returned: always
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.tarnwick.plugins.module_utils.tarnwick import (
    common_flags, entry_list, recycle_days, response_of, run_tarnwick, settings_of, tarnwick_path)

SHARE_FIELDS = ("path", "comment", "browseable", "read_only", "guest_ok", "valid_users", "acl", "default_acl",
                "share_access", "windows_permissions")
PROTECTION_FIELDS = ("previous_versions", "recycle_bin", "audit")


def document_of(shares):
    """The JSON document tarnwick reads: every setting already checked and made a text."""
    entries = []
    for share in shares:
        where = "share %s" % share["name"]
        entry = dict(name=share["name"])
        for field in SHARE_FIELDS:
            if share[field] is not None:
                entry[field] = share[field]
        if share["settings"] is not None:
            entry["settings"] = settings_of(share["settings"], where)
        entry["create_folder"] = share["create_folder"]
        entry["apply_permissions"] = share["apply_permissions"]
        entry["acl_inside"] = share["acl_inside"]
        for field in PROTECTION_FIELDS:
            if share[field] is not None:
                entry[field] = share[field]
        entries.append(entry)
    return json.dumps(dict(shares=entries))


def main():
    """Runs the module."""
    share_spec = dict(
        name=dict(type="str", required=True),
        path=dict(type="path"),
        comment=dict(type="str"),
        browseable=dict(type="bool"),
        read_only=dict(type="bool"),
        guest_ok=dict(type="bool"),
        valid_users=dict(type="list", elements="str"),
        settings=dict(type="dict"),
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
    )
    module = AnsibleModule(
        argument_spec=dict(
            shares=dict(type="list", elements="dict", required=True, options=share_spec),
            exclusive=dict(type="bool", default=False),
            allow_commands=dict(type="bool", default=False),
            store=dict(type="str", choices=["file", "registry"]),
            config=dict(type="path"),
            executable=dict(type="path", default="tarnwick"),
        ),
        supports_check_mode=True,
    )
    try:
        document = document_of(module.params["shares"])
    except ValueError as err:
        module.fail_json(msg=str(err))
    cmd = [tarnwick_path(module), "shares", "apply"] + common_flags(module)
    if module.params["exclusive"]:
        cmd.append("--prune")
    if module.params["allow_commands"]:
        cmd.append("--allow-commands")
    if module.params["store"] is not None:
        cmd += ["--store", module.params["store"]]
    cmd.append("-")
    result = run_tarnwick(module, cmd, data=document)
    response = response_of(module, result)
    response["shares"] = result.get("shares", [])
    module.exit_json(**response)


if __name__ == "__main__":
    main()
