// Which shell-level dialogs are open (settings, sign-in, global search, the account popover).
import { reactive } from 'vue'

const state = reactive({ settings: false, signIn: false, search: false, accountPopover: false })

export function useShellDialogs() {
  return {
    state,
    openSettings: () => (state.settings = true),
    openSignIn: () => {
      state.accountPopover = false
      state.signIn = true
    },
    openSearch: () => (state.search = true),
  }
}
