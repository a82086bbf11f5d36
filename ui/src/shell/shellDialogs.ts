// Which shell-level dialogs are open (settings, sign-in, global search).
import { reactive } from 'vue'

const state = reactive({ settings: false, signIn: false, search: false })

export function useShellDialogs() {
  return {
    state,
    openSettings: () => (state.settings = true),
    openSignIn: () => (state.signIn = true),
    openSearch: () => (state.search = true),
  }
}
