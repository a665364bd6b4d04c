#!/usr/bin/python
# -*- coding: utf-8 -*-
# A thin wrapper around `tarnwick mounts set|remove --json`: tarnwick writes
# the CIFS line of /etc/fstab with the same safe save as smb.conf, and the user
# name and password into a credentials file only root can read. The password
# reaches tarnwick on its standard input (--password-stdin), never as an
# argument or in the environment, where every account of the host could read it.
"""The tarnwick_mount module: one CIFS mount of /etc/fstab."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: tarnwick_mount
short_description: Manage one CIFS mount of /etc/fstab with tarnwick
description:
  - Adds, changes or removes the line of C(/etc/fstab) that mounts a Samba or CIFS share on a
    folder, through C(tarnwick mounts set) and C(tarnwick mounts remove), keeping every other line
    of the file as it is.
  - The user name, password and domain go into a credentials file of the mount's own in
    C(/etc/tarnwick/credentials), readable only by root, written after the line is saved; the
    line names the file and never holds the password.
  - Only the options given are changed; options tarnwick does not know stay as written. A second
    identical run reports no change, also when it gives the password again.
  - A new mount gets SMB 3.1.1, V(nofail), V(_netdev), a mount timeout and, on a host run by
    systemd, an automount with an idle timeout.
  - The module writes the line; it does not mount the share. systemd mounts it at the first use
    of the folder (automount) or at the next boot.
  - Values are taken strictly; a value of the wrong type fails the task and is never rewritten. A
    text option given a number or a boolean (an unquoted password of digits, say) fails too.
version_added: "0.3.0"
author:
  - tarnwick developers (@tarnwick)
requirements:
  - tarnwick on the managed host
  - cifs-utils on the managed host, to mount the share
options:
  path:
    description: The folder the share is mounted on, an absolute path; it names the mount.
    type: path
    required: true
    aliases: [name]
  src:
    description:
      - The share, V(//SERVER/SHARE); required when C(state=present).
      - An existing mount of C(path) is moved to this share.
    type: str
  state:
    description:
      - V(present) writes the line and the credentials file.
      - V(absent) removes the line and, when no other line names it, its credentials file; a mounted
        share stays mounted until it is unmounted.
    type: str
    choices: [present, absent]
    default: present
  username:
    description: The account the mount signs in as; required for a new mount unless C(kerberos=true).
    type: str
  password:
    description:
      - The account's password, written only into the credentials file.
      - Handed to tarnwick on its standard input, never on a command line, and never logged.
      - Required for a new mount unless C(kerberos=true); left out, the stored password stays.
    type: str
  domain:
    description: The account's domain or workgroup, kept in the credentials file.
    type: str
  uid:
    description:
      - The local account that owns the files of the mount, by name or number.
      - A boolean or any other type fails the task.
    type: raw
  gid:
    description:
      - The local group of the files of the mount, by name or number.
      - A boolean or any other type fails the task.
    type: raw
  file_mode:
    description:
      - The mode of the files, three or four octal digits in a quoted text such as V("0640"); YAML
        reads an unquoted 0640 as the number 416, which fails the task.
    type: str
  dir_mode:
    description:
      - The mode of the folders, three or four octal digits in a quoted text such as V("0750").
    type: str
  read_only:
    description: Whether the share is mounted read-only.
    type: bool
  at_startup:
    description: Whether the share is mounted at boot (V(auto)) or only when asked (V(noauto)).
    type: bool
  automount:
    description: Whether systemd mounts the share at the first use of the folder and unmounts it when idle.
    type: bool
  idle_timeout:
    description: Seconds an automounted share stays mounted unused; tarnwick's default is 60.
    type: int
  nofail:
    description:
      - Whether the boot goes on when the server cannot be reached.
      - V(true) also writes V(_netdev) and a mount timeout.
    type: bool
  mount_timeout:
    description: Seconds systemd waits for the server when mounting; tarnwick's default is 30.
    type: int
  vers:
    description:
      - The SMB version, a quoted text (YAML reads an unquoted 3.0 as a number, which fails the task);
        V(default) lets the kernel choose.
      - V(1.0) has no encryption and weak signing; tarnwick warns about it.
    type: str
    choices: ["3.1.1", "3.0", "2.1", "1.0", "default"]
  seal:
    description: Whether the traffic is encrypted; needs SMB 3.
    type: bool
  kerberos:
    description: Whether the mount signs in with a Kerberos ticket (V(sec=krb5)) instead of a password.
    type: bool
  cruid:
    description: With C(kerberos=true), the account whose ticket is used, by name or number.
    type: raw
  multiuser:
    description: Whether each user of the host signs in as themselves (C(cifscreds add SERVER)).
    type: bool
  smb3:
    description:
      - V(true) writes the type V(smb3) in place of V(cifs); V(false) leaves the type as written.
    type: bool
    default: false
  fstab:
    description: The fstab file; tarnwick's default is C(/etc/fstab).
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
    description: Returns the unified diff of the fstab file; the credentials file is never shown.
seealso:
  - module: tarnwick.tarnwick.tarnwick_share
notes:
  - Supports check mode and diff mode.
  - Run it with C(become) unless the play connects as root; tarnwick asks C(sudo -n) otherwise,
    which fails when sudo would ask for a password.
"""

EXAMPLES = r"""
- name: Mount the NAS's media share on first use
  become: true
  tarnwick.tarnwick.tarnwick_mount:
    src: //nas.example.org/media
    path: /mnt/media
    username: alice
    password: "{{ vault_nas_password }}"
    uid: alice
    gid: alice
    file_mode: "0640"
    dir_mode: "0750"
    vers: "3.1.1"
    seal: true

- name: A mount that signs in with Kerberos
  become: true
  tarnwick.tarnwick.tarnwick_mount:
    src: //files.example.org/projects
    path: /srv/projects
    kerberos: true
    cruid: alice

- name: No more media mount
  become: true
  tarnwick.tarnwick.tarnwick_mount:
    path: /mnt/media
    state: absent
"""

RETURN = r"""
changed:
  description: Whether the fstab file or the credentials file changed (or, in check mode, would change).
  returned: always
  type: bool
  sample: true
messages:
  description: What tarnwick did, one line each.
  returned: always
  type: list
  elements: str
  sample: ['Mount //nas/media on /mnt/media added.', 'Credentials written to /etc/tarnwick/credentials/nas-media']
backup_file:
  description: The copy of the fstab file made before the change.
  returned: when the fstab file changed
  type: str
  sample: /etc/fstab.bak.20250314T090502Z
diff:
  description: The unified diff of the fstab file, in diff mode; a change of the credentials file alone shows none.
  returned: in diff mode, when the fstab file changes
  type: dict
  contains:
    prepared:
      description: The diff's text.
      type: str
      returned: always
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.tarnwick.plugins.module_utils.tarnwick import (
    account, common_flags, octal_mode, response_of, run_tarnwick, seconds, tarnwick_path, text)

SMB_VERSIONS = ["3.1.1", "3.0", "2.1", "1.0", "default"]
VALUE_FLAGS = (("username", "--username"), ("domain", "--domain"), ("uid", "--uid"), ("gid", "--gid"),
               ("cruid", "--cruid"), ("file_mode", "--file-mode"), ("dir_mode", "--dir-mode"),
               ("idle_timeout", "--idle-timeout"), ("mount_timeout", "--mount-timeout"), ("vers", "--vers"))
TOGGLE_FLAGS = (("read_only", "--read-only", "--read-write"), ("at_startup", "--auto", "--noauto"),
                ("automount", "--automount", "--no-automount"), ("nofail", "--nofail", "--no-nofail"),
                ("seal", "--seal", "--no-seal"), ("kerberos", "--kerberos", "--no-kerberos"),
                ("multiuser", "--multiuser", "--no-multiuser"))


def build_command(module, tarnwick):
    """The tarnwick command line of the task and what goes to its standard input."""
    params = module.params
    data = None
    if params["state"] == "absent":
        verb, operands, flags = "remove", [params["path"]], []
    else:
        verb, operands, flags = "set", [params["src"], params["path"]], []
        for option, flag in VALUE_FLAGS:
            if params[option] is not None:
                flags += [flag, str(params[option])]
        for option, on, off in TOGGLE_FLAGS:
            if params[option] is not None:
                flags.append(on if params[option] else off)
        if params["smb3"]:
            flags.append("--smb3")
        if params["password"] is not None:
            # On standard input: every account of the host can read a command
            # line, and a process's environment is kept in more places.
            if "\n" in params["password"] or "\r" in params["password"]:
                module.fail_json(msg="password must be one line")
            flags.append("--password-stdin")
            data = params["password"] + "\n"
    # The flags go before "--", so that no share or folder is read as one.
    cmd = [tarnwick, "mounts", verb] + flags + common_flags(module, "--fstab", "fstab") + ["--"] + operands
    return cmd, data


def main():
    """Runs the module."""
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True, aliases=["name"]),
            src=dict(type=text),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            username=dict(type=text),
            password=dict(type=text, no_log=True),
            domain=dict(type=text),
            uid=dict(type=account),
            gid=dict(type=account),
            file_mode=dict(type=octal_mode),
            dir_mode=dict(type=octal_mode),
            read_only=dict(type="bool"),
            at_startup=dict(type="bool"),
            automount=dict(type="bool"),
            idle_timeout=dict(type=seconds),
            nofail=dict(type="bool"),
            mount_timeout=dict(type=seconds),
            vers=dict(type=text, choices=SMB_VERSIONS),
            seal=dict(type="bool"),
            kerberos=dict(type="bool"),
            cruid=dict(type=account),
            multiuser=dict(type="bool"),
            smb3=dict(type="bool", default=False),
            fstab=dict(type="path"),
            executable=dict(type="path", default="tarnwick"),
        ),
        required_if=[("state", "present", ["src"])],
        supports_check_mode=True,
    )
    cmd, data = build_command(module, tarnwick_path(module))
    module.exit_json(**response_of(module, run_tarnwick(module, cmd, data=data)))


if __name__ == "__main__":
    main()
